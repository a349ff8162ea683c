// One read-ahead sweep: the directories it knows of, the work waiting for
// the workers, and all it holds, from the drive's root listing to the sweep's
// end. Ending the sweep is destroying it: the workers are joined first, then
// every descriptor is closed and every block unmapped.
//
// Ownership, claim by claim:
// - A directory's node (Dir) is made by whoever claims it, the scan or a
//   worker, in its own arena, and put in its parent's slot with one
//   compare-and-swap: a slot holds the child's name until then, so a child
//   is claimed once. A worker that claims a directory (kReading) alone
//   writes its node until it publishes the result with a release store of
//   `state`; the scan reads the node only after an acquire load shows it
//   published. A directory the scan claims (kScan) is the scan's own.
// - The scan's thread alone moves the scan's place (ScanSide) and leaves
//   directories. A node is owned by its holds (`refs`): the scan's, until it
//   leaves the directory, and one per task that names it. The last hold
//   dropped destroys the node, which closes its descriptor and gives back
//   its slot, listing and names; at the sweep's end the tasks' holds go
//   first, then the scan's.
// - Work for the workers is a Task: the children of one directory still to
//   be claimed. Each worker has a LIFO stack of them under its own mutex,
//   taken by others only to steal the older half; the scan hands its own
//   over through the injector. No lock is shared on the common path.
// - Descriptors: where the workers read with tables of their own, a task
//   owns its parent's descriptor in its holder's table, and no thread closes
//   one of another's table (fd_table.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/descend_rule.h"
#include "platform/posix/dir_reader.h"
#include "platform/posix/drive_directory.h"
#include "platform/posix/read_ahead/budget.h"
#include "platform/posix/read_ahead/counted_fd.h"
#include "platform/posix/read_ahead/fd_table.h"
#include "platform/posix/read_ahead/limits.h"
#include "platform/posix/read_ahead/sweep_memory.h"
#include "platform/posix/read_ahead/worker_pool.h"
#include "platform/posix/read_ahead/worker_side.h"

class DirChain;

namespace read_ahead {

enum DirState : std::uint32_t {
  kReading = 1,  // a worker is reading it
  kReady,        // read ahead: `listing` holds its entries
  kFailed,       // not to be read: the scan's search fails, as it would
  kScan,         // the scan reads it itself
};
// Beside kReading: the scan sleeps until the state changes.
inline constexpr std::uint32_t kWaited = 0x100;

// A slot holds a claimed child's Dir*, or one of these: the offset of an
// unclaimed child's name in `names`, tagged, or kLeft once the scan has left
// the child.
inline constexpr std::uintptr_t kLeft = 2;
inline bool IsUnclaimed(std::uintptr_t slot) { return (slot & 1) != 0; }
inline std::uintptr_t UnclaimedSlot(std::size_t nameAt) {
  return (std::uintptr_t{nameAt} << 2) | 1;
}
inline std::size_t NameAt(std::uintptr_t slot) { return slot >> 2; }

struct Dir {
  std::atomic<std::uint32_t> state{kScan};
  // The scan's hold, until it leaves the directory, and one per task.
  std::atomic<std::uint32_t> refs{1};
  // Children not yet opened from `fd`; the one who opens or claims the last
  // closes it.
  std::atomic<std::uint32_t> unopened{0};
  std::uint32_t index = 0;   // among its parent's children
  std::uint32_t depth = 0;   // its level, the root's 0, set when claimed
  std::int32_t reader = -1;  // the worker whose budget it is held on
  Dir* parent = nullptr;
  const char* name = nullptr;  // the host's name, NUL-ended, in the parent's
  std::uint32_t nameLength = 0;

  // Written by the reader before publication; read-only after.
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint32_t childCount = 0;
  // childCount of them; the children's names follow in the same block
  // unless they are in `ownNames`.
  ArenaArray<std::atomic<std::uintptr_t>> slots;
  const char* names = nullptr;     // the children's names
  MappedArray<char> ownNames;      // many names the scan read, kept where read
  ArenaArray<const char> listing;  // kReady until served: packed entries
  std::uint32_t listingSize = 0;
  std::uint32_t cost = 0;  // bytes held for it, beside the listing
  CountedFd fd;            // for opening the children; closed after the last
  // The number of `fd` when the scan handed the directory over, which the
  // worker that takes it copies: under the injector's mutex.
  int handedFd = -1;

  // The scan's own.
  std::uint32_t scanNext = 0;    // children the scan has asked for
  bool inPending = false;        // its task waits in the scan's pending stack
  std::uint32_t readSerial = 0;  // of the scan's own reads, when it read it
  std::uint32_t teardownNext = 0;
};

struct Task {
  Dir* parent;
  std::uint32_t next;  // the child to claim next
  std::uint32_t end;
  // With tables of the workers' own, the task's descriptor of `parent` in
  // the table of the worker that holds it; else -1, and `parent->fd` serves.
  int fd = -1;
};

// The scan's side of the sweep: its place, and what it has not handed over.
struct ScanSide {
  explicit ScanSide(BlockRegistry& blocks) : arena(blocks) {}

  Arena arena;
  MappedArray<Dir*> path;  // [k]: the directory at level k of the scan's place
  std::uint64_t lastParse = 0;
  Dir* reading = nullptr;   // the directory the scan reads itself, if any
  MappedArray<char> names;  // its subdirectories' names, as they come
  std::uint32_t childCount = 0;
  std::int64_t outstanding = 0;  // found, not yet asked for

  MappedArray<Task> pending;  // children of the scan's reads
  std::int64_t pendingChildren = 0;
  std::uint32_t reads = 0;    // listings the scan has read itself
  std::int64_t handOver = 0;  // pending children that make a hand-over
  // The workers' reads and fruitful reads at the last hand-over, what it
  // moved, and whether what came of it has been judged.
  std::uint64_t readsAtHandOver = 0;
  std::uint64_t fruitfulAtHandOver = 0;
  std::int64_t lastMoved = 0;
  bool judged = true;

  // What the scan's last waits on a worker took, in nanoseconds, averaged.
  std::int64_t waitEstimate = 0;
  // The scan's own reads: when the one under way began, what they take,
  // averaged, and whether the last one timed slept on its data (in_flight.h).
  std::int64_t readBegan = 0;
  ThreadUse useAtRead;
  std::int64_t readEstimate = 0;
  bool readsWait = false;
  // How the workers' reads went at the last look (in_flight.h).
  struct InFlight {
    int cap = 0;  // workers the descriptors allow at most
    std::uint32_t calls = 0;
    std::int64_t since = 0;  // when
    WorkerReads at;
    std::int64_t readEstimate = 0;  // a slow read's time, averaged
    double rateAtGrowth = 0;        // directories a nanosecond, then
  } inFlight;
  bool memoryLimited = false;
  int sinceMemoryCheck = 0;
};

struct Sweep {
  // At most `threadLimit` workers, `firstThreads` of them until reads are
  // seen to wait (in_flight.h).
  Sweep(int threadLimit, int firstThreads, const DirChain& chain);
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;
  ~Sweep();  // joins the workers, then closes and frees everything

  BlockRegistry blocks;  // first: it goes last
  DriveRules drive;      // the drive's rules for the workers' opens
  DescriptorBudget fds;
  const DirChain& chain;       // the search's, for its levels' descriptors
  std::size_t maxListing = 0;  // a bigger listing is left to the scan
  // Set by a worker that ran out of memory or descriptors: read-ahead gives
  // way, and the scan reads on directly.
  std::atomic<bool> giveWay{false};
  // Set by a worker with work to spare and no one idle to take it.
  std::atomic<bool> wantThreads{false};
  // The levels and directories the scan lists: a worker reads no others.
  DescentSetting descent;
  // Set by the scan once reads are seen to wait (in_flight.h): a worker's
  // next directory may then be stolen.
  std::atomic<bool> readsWait{false};

  std::mutex injectorMutex;
  MappedArray<Task> injector;  // under `injectorMutex`
  SweepTables tables;

  const int threadLimit;
  // Workers that may start now: the scan alone raises it.
  std::atomic<int> threadsAllowed;
  Budget budget;       // threadLimit accounts
  WorkerList workers;  // threadLimit of them at most, made as threads start
  ScanSide scan;
  Dir* root = nullptr;  // held by the scan to the sweep's end
  WorkerPool pool;      // last: it goes first, joining the threads
};

// Claims child `index` of `parent`, whose slot held `seen`, with a node
// from `arena`: for the scan's own reading (kScan) when `reader` is -1, else
// for worker `reader` (kReading). The node is then owned by its holds;
// nullptr if someone else claimed the child first. Throws std::bad_alloc.
Dir* ClaimChild(Arena& arena, Dir& parent, std::uint32_t index,
                std::uintptr_t seen, std::int32_t reader);

// One child of `dir` will not be opened from its descriptor again.
void SettleChild(Dir& dir);

// Drops one hold on `dir`, freeing it with the last.
void DropRef(Sweep& sweep, Dir& dir);

// Publishes the result of a worker's read, waking the scan if it waits.
void Publish(Dir& dir, std::uint32_t state);

}  // namespace read_ahead
