#include "platform/posix/read_ahead/scan_side.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/posix/dir_chain.h"
#include "platform/posix/host_path.h"
#include "platform/posix/read_ahead/fd_table.h"
#include "platform/posix/read_ahead/in_flight.h"
#include "platform/posix/read_ahead/limits.h"
#include "platform/posix/read_ahead/worker_pool.h"

namespace read_ahead {

namespace {

// Work is handed over once this many children wait in the scan's pending
// stack: a side directory or two is read sooner by the scan than handed
// over. Work handed over that was all taken and bore no more work (empty
// side directories) doubles the amount that waits for the next hand-over,
// up to the last; any work a worker bears brings it back to the first.
constexpr std::int64_t kFirstHandOver = 4;
constexpr std::int64_t kLastHandOver = 1 << 20;
// Before any thread runs, only the children found in the scan's last reads
// count: a side directory every few dozen levels of a chain never adds up
// to work worth a thread.
constexpr std::uint32_t kRecentReads = 16;
// Nor is anything handed over before the scan has read this many
// directories itself, whatever the setting: the first hand-over then gives
// the workers that start work at several depths along the scan's path,
// which they read beside it, rather than the root's whole list in one task,
// with which each worker runs far ahead into a subtree of its own. On a
// bushy tree of a million directories that takes a quarter off both the
// time and the peak memory.
constexpr std::uint32_t kReadsBeforeThreads = 8;

// The scan spins on a read under way only while its last waits ended
// within about this long: a read from the cache ends within microseconds,
// and sleeping would cost the scan and the worker a system call each; a
// read from the disk takes far longer, and spinning on it only burns a CPU.
constexpr std::int64_t kSpinNanoseconds = 50'000;
constexpr int kPausesPerLook = 64;

// Descriptors all the workers' own tables may hold, and the least share of
// them that makes a table of its own worth having.
constexpr int kTablesDescriptors = 4096;
constexpr int kLeastShare = 16;
// Beside them, for the workers started where reads wait: so many each, of
// so many in all. Such a worker holds few, as others keep reading what it
// finds.
constexpr int kGrownShare = 32;
constexpr int kGrownDescriptors = 8192;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

std::int64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Each wait counts for a quarter of the estimate.
void Measured(ScanSide& scan, std::int64_t nanoseconds) {
  scan.waitEstimate += (nanoseconds - scan.waitEstimate) / 4;
}

}  // namespace

std::uint32_t AwaitRead(Sweep& sweep, Dir& dir) {
  std::uint32_t state = dir.state.load(std::memory_order_acquire);
  if (state != kReading) return state;
  ScanSide& scan = sweep.scan;
  const std::int64_t start = Now();
  if (scan.waitEstimate < kSpinNanoseconds) {
    do {
      for (int pause = 0; pause < kPausesPerLook; ++pause) {
        state = dir.state.load(std::memory_order_acquire);
        if (state != kReading) {
          Measured(scan, Now() - start);
          return state;
        }
        Pause();
      }
    } while (Now() - start < kSpinNanoseconds);
  }
  sweep.budget.ScanStarved();
  JudgeInFlight(sweep);
  for (;;) {
    state = dir.state.load(std::memory_order_acquire);
    if ((state & ~kWaited) != kReading) break;
    if (state == kReading &&
        !dir.state.compare_exchange_weak(state, kReading | kWaited,
                                         std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
      continue;
    }
    SleepWhile(dir.state, kReading | kWaited);
  }
  Measured(scan, Now() - start);
  return state;
}

namespace {

// Claims child `k` of `dir` for the scan's own reading, unless someone has.
void ClaimForScan(Sweep& sweep, Dir& dir, std::uint32_t k) {
  const std::uintptr_t seen = dir.slots[k].load(std::memory_order_acquire);
  if (!IsUnclaimed(seen) || !ClaimChild(sweep.scan.arena, dir, k, seen, -1)) {
    return;
  }
  SettleChild(dir);
  if (dir.inPending) --sweep.scan.pendingChildren;
  // The scan has reached what the directory's reader left unread: its
  // share goes to what the scan needs now, so it rests no longer.
  if (dir.reader >= 0) sweep.budget.Overdraw(dir.reader);
  sweep.budget.ScanStarved();
}

// The directory the scan will ask for after the listing it now has: the
// next child of the deepest directory it is inside that has one left. The
// scan reads it itself if no worker has begun it, so it never waits for a
// worker that has only just started, and a chain is read without a hand-over.
void ClaimNext(Sweep& sweep) {
  MappedArray<Dir*>& path = sweep.scan.path;
  for (std::size_t level = path.size(); level-- > 0;) {
    Dir& dir = *path[level];
    if (dir.scanNext < dir.childCount) {
      ClaimForScan(sweep, dir, dir.scanNext);
      return;
    }
  }
}

// Drops the pending tasks on top whose children have all been claimed.
void PurgePending(Sweep& sweep) {
  ScanSide& scan = sweep.scan;
  while (!scan.pending.empty()) {
    Task& task = scan.pending.back();
    while (task.next < task.end &&
           !IsUnclaimed(
               task.parent->slots[task.next].load(std::memory_order_relaxed))) {
      ++task.next;
    }
    if (task.next < task.end) return;
    task.parent->inPending = false;
    Dir& parent = *task.parent;
    scan.pending.pop_back();
    DropRef(sweep, parent);
  }
}

// The scan has walked all of `dir`.
void Leave(Sweep& sweep, Dir& dir) {
  dir.parent->slots[dir.index].store(kLeft, std::memory_order_release);
  // Behind the scan now, whatever task still names it: its reader's budget
  // is for what lies ahead.
  sweep.budget.Unhold(dir.reader, dir.cost);
  dir.cost = 0;
  PurgePending(sweep);
  DropRef(sweep, dir);
}

// True once the workers have taken every task handed over.
bool InjectorTaken(Sweep& sweep) {
  std::lock_guard<std::mutex> lock(sweep.injectorMutex);
  return sweep.injector.empty();
}

// Judges what came of the last hand-over as soon as there is evidence, not
// at the next hand-over, which a raised amount may never let come: work that
// any worker bore brings the amount back to the first; once the workers
// have taken all that was handed over and read some of it, and none bore
// work, the amount doubles, once. Work no worker has taken and read yet
// says nothing, as when the first worker starts late.
void JudgeHandOver(Sweep& sweep) {
  ScanSide& scan = sweep.scan;
  if (scan.judged && scan.handOver == kFirstHandOver) return;
  const WorkerReads now = ReadsSoFar(sweep.workers);
  if (now.fruitful != scan.fruitfulAtHandOver) {
    scan.handOver = kFirstHandOver;
    scan.judged = true;
  } else if (!scan.judged && now.reads != scan.readsAtHandOver &&
             InjectorTaken(sweep)) {
    scan.handOver = std::min(2 * scan.handOver, kLastHandOver);
    scan.judged = true;
  }
}

// Gives a task's directory, read by the scan, the descriptor its children
// are opened from: copied only now, so that the scan's reads pay nothing for
// work never handed over.
// The directory the scan has just read is still open as `fd`; the others
// are back with the search.
// With tables of the workers' own, the copies that workers have taken into
// theirs are closed first (the injector's mutex is held), and room is made
// for this one among them, so that no worker needs more; without it the
// task is left to the scan.
bool GiveDescriptor(Sweep& sweep, Dir& dir, const Dir& read, int fd) {
  if (sweep.tables.own) {
    ReleaseCopied(sweep);
    try {
      // Those on their way from the injector included.
      sweep.tables.copied.Reserve(
          sweep.injector.size() +
          static_cast<std::size_t>(sweep.workers.size()) + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (!dir.fd.valid()) {
    DescriptorSlot slot = TakeSlot(sweep.fds);
    if (!slot) return false;
    UniqueFd copy(&dir == &read
                      ? UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0))
                      : sweep.chain.CopyLevel(dir.depth, dir.dev, dir.ino));
    if (!copy.valid()) return false;
    dir.fd = CountedFd(std::move(slot), std::move(copy));
  }
  dir.handedFd = dir.fd.get();
  return true;
}

// Leaves to the scan, before any thread runs, the pending children found
// longer ago than the last kRecentReads of its reads.
void ForgetOldPending(Sweep& sweep) {
  ScanSide& scan = sweep.scan;
  std::size_t old = 0;
  while (old < scan.pending.size() &&
         scan.reads - scan.pending[old].parent->readSerial > kRecentReads) {
    Task& task = scan.pending[old++];
    task.parent->inPending = false;
    for (std::uint32_t k = task.next; k < task.end; ++k) {
      scan.pendingChildren -=
          IsUnclaimed(task.parent->slots[k].load(std::memory_order_relaxed));
    }
    DropRef(sweep, *task.parent);
  }
  scan.pending.erase_front(old);
}

void HandOver(Sweep& sweep, const Dir& read, int fd) {
  ScanSide& scan = sweep.scan;
  if (scan.readsWait) {
    // Each read is a wait: whatever a worker reads meanwhile is won.
    if (scan.pendingChildren < 1) return;
  } else {
    if (sweep.pool.Started() == 0) {
      ForgetOldPending(sweep);
    } else if (scan.pendingChildren >= kFirstHandOver) {
      JudgeHandOver(sweep);
    }
    if (scan.pendingChildren < scan.handOver ||
        (sweep.pool.Started() == 0 && scan.reads < kReadsBeforeThreads)) {
      return;
    }
  }
  const bool bore = scan.readsWait || scan.handOver == kFirstHandOver;
  // The last task stays if it is one directory, beside the scan's next, of
  // the directory just read: it is most likely the one after that, and on a
  // spine with side directories, the spine.
  std::size_t handed = scan.pending.size();
  const Task& last = scan.pending.back();
  if (!scan.readsWait && last.parent == &read && last.end - last.next == 1) {
    --handed;
  }
  const std::int64_t moved =
      scan.pendingChildren - (handed < scan.pending.size() ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(sweep.injectorMutex);
    sweep.injector.Reserve(sweep.injector.size() + handed);
    for (std::size_t k = 0; k < handed; ++k) {
      Task& task = scan.pending[k];
      task.parent->inPending = false;
      if (GiveDescriptor(sweep, *task.parent, read, fd)) {
        sweep.injector.push_back(task);
      } else {
        DropRef(sweep, *task.parent);  // left to the scan
      }
    }
  }
  scan.pending.erase_front(handed);
  scan.pendingChildren -= moved;
  const WorkerReads now = ReadsSoFar(sweep.workers);
  scan.readsAtHandOver = now.reads;
  scan.fruitfulAtHandOver = now.fruitful;
  scan.lastMoved = moved;
  scan.judged = false;
  // A helper for each share of the work; while what was handed over bears
  // no more work, one that is idle, and no new thread.
  const int sleepers = sweep.pool.Sleepers();
  if (!bore) {
    if (sleepers > 0) sweep.pool.WakeOne();
    return;
  }
  const int helpers = static_cast<int>(std::min<std::int64_t>(
      std::max<std::int64_t>(1, moved / kFirstHandOver),
      sweep.threadsAllowed.load(std::memory_order_relaxed)));
  for (int k = 0; k < std::min(helpers, sleepers); ++k) sweep.pool.WakeOne();
  if (helpers > sleepers) GrowThreads(sweep, helpers - sleepers);
}

// Offsets of the names packed one after the other, each NUL-ended, into
// the slots of the unclaimed children.
void FillSlots(std::atomic<std::uintptr_t>* slots, const char* names,
               std::uint32_t count) {
  std::size_t at = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    new (&slots[k]) std::atomic<std::uintptr_t>(UnclaimedSlot(at));
    at += std::strlen(names + at) + 1;
  }
}

}  // namespace

void StartScan(Sweep& sweep, const PathStep& root) {
  ScanSide& scan = sweep.scan;
  Dir* dir = Make<Dir>(scan.arena).release();  // the scan's hold owns it
  dir->cost = 0;
  sweep.root = dir;
  scan.path.push_back(dir);
  scan.reading = dir;
  scan.lastParse = root.parse;
  scan.handOver = kFirstHandOver;
}

Dir* Advance(Sweep& sweep, const PathStep& step) {
  ScanSide& scan = sweep.scan;
  MappedArray<Dir*>& path = scan.path;
  const std::size_t depth = step.depth;
  // The names above must be those of the last step's, so the directories
  // above are those the scan is inside: nothing is compared but the new name.
  if (depth == 0 || step.parse != scan.lastParse + 1 ||
      step.kept + 1 != depth || depth > path.size()) {
    return nullptr;
  }
  for (std::size_t k = depth; k < path.size(); ++k) {
    if (path[k]->scanNext != path[k]->childCount) return nullptr;
  }
  Dir& parent = *path[depth - 1];
  if (parent.scanNext >= parent.childCount) return nullptr;
  const std::uint32_t k = parent.scanNext;
  std::uintptr_t slot = parent.slots[k].load(std::memory_order_acquire);
  const char* name = IsUnclaimed(slot)
                         ? parent.names + NameAt(slot)
                         : reinterpret_cast<const Dir*>(slot)->name;
  if (!IsProgramFormOf(step.name, name)) {
    return nullptr;
  }
  if (IsUnclaimed(slot)) {
    ClaimForScan(sweep, parent, k);
    slot = parent.slots[k].load(std::memory_order_acquire);
  }
  // The directories left behind are done with, and all they found too.
  while (path.size() > depth) {
    Dir& done = *path.back();
    path.pop_back();
    Leave(sweep, done);
  }
  ++parent.scanNext;
  Dir* dir = reinterpret_cast<Dir*>(slot);
  path.push_back(dir);
  scan.lastParse = step.parse;
  --scan.outstanding;
  return dir;
}

void Serve(Sweep& sweep, Dir& dir, ServedListing& served) {
  served.bytes.assign(dir.listing.get(), dir.listingSize);
  served.next = 0;
  dir.listing.reset();
  sweep.budget.Serve(dir.reader, dir.listingSize);
}

void Reached(Sweep& sweep, Dir& dir) {
  sweep.scan.outstanding += dir.childCount;
  ClaimNext(sweep);
}

void ScanOpened(Sweep& sweep, dev_t dev, ino_t ino, const DriveRules& drive) {
  ScanSide& scan = sweep.scan;
  Dir& dir = *scan.reading;
  dir.dev = dev;
  dir.ino = ino;
  if (&dir != sweep.root) return;
  // The drive's root decides for the whole sweep.
  sweep.drive = drive;
}

void ScanFound(Sweep& sweep, std::string_view name) {
  ScanSide& scan = sweep.scan;
  // Kept in the host's form, for the workers' opens.
  const std::size_t at = scan.names.size();
  scan.names.Append(name.data(), name.size());
  scan.names.push_back('\0');
  ToHostForm(&scan.names[at], &scan.names[at] + name.size());
  ++scan.childCount;
}

void ScanFinished(Sweep& sweep, int fd) {
  ScanSide& scan = sweep.scan;
  ScanReadEnds(sweep);
  Dir& dir = *scan.reading;
  scan.reading = nullptr;
  dir.readSerial = ++scan.reads;
  const std::uint32_t count = scan.childCount;
  scan.childCount = 0;
  if (count > 0) {
    const std::size_t slotsBytes = count * sizeof(std::atomic<std::uintptr_t>);
    const std::size_t namesBytes = scan.names.size();
    std::atomic<std::uintptr_t>* slots;
    if (namesBytes < kBlockSize / 4) {
      char* block =
          static_cast<char*>(scan.arena.Allocate(slotsBytes + namesBytes));
      std::memcpy(block + slotsBytes, &scan.names[0], namesBytes);
      slots = reinterpret_cast<std::atomic<std::uintptr_t>*>(block);
      dir.names = block + slotsBytes;
      scan.names.clear();
    } else {
      // Many names stay where they were gathered, rather than be copied.
      slots = static_cast<std::atomic<std::uintptr_t>*>(
          scan.arena.Allocate(slotsBytes));
      dir.ownNames.swap(scan.names);
      dir.names = &dir.ownNames[0];
    }
    FillSlots(slots, dir.names, count);
    dir.slots.reset(slots);
    dir.childCount = count;
    dir.unopened.store(count, std::memory_order_relaxed);
  } else {
    scan.names.clear();
  }
  scan.outstanding += count;
  ClaimNext(sweep);
  if (count < 2 || fd < 0) return;
  dir.refs.fetch_add(1, std::memory_order_relaxed);
  scan.pending.push_back(Task{&dir, 1, count});
  dir.inPending = true;
  scan.pendingChildren += count - 1;
  HandOver(sweep, dir, fd);
}

void ReleaseCopied(Sweep& sweep) {
  MappedArray<Dir*>& copied = sweep.tables.copied;
  for (std::size_t k = 0; k < copied.size(); ++k) {
    copied[k]->fd = CountedFd();
    DropRef(sweep, *copied[k]);
  }
  copied.clear();
}

namespace {

// Whether the sweep's workers read with tables of their own, and how many
// descriptors each may then hold: the sweep's share of what the system has
// left, split between them, and what the limit leaves each table.
// The workers that reads which wait may grow to are bounded by those
// descriptors too; with the process's table shared, by a quarter of what
// read-ahead may hold in it.
void ChooseTables(Sweep& sweep) {
  SweepTables& tables = sweep.tables;
  const int first = sweep.threadsAllowed.load(std::memory_order_relaxed);
  const int room = sweep.fds.limit;  // below the limit, in any one table
  const long system = SystemDescriptorRoom() / 4;
  tables.share = static_cast<int>(
      std::min<long>({std::max(kLeastShare, kTablesDescriptors / first),
                      long{room} - kKeptHandles - 4, system / first}));
  tables.firstWorkers = first;
  tables.grownShare = std::min(kGrownShare, tables.share);
  tables.own = tables.share >= kLeastShare && TablesOfTheirOwn();
  tables.scanThread = ThisThread();
  long grown = tables.own
                   ? std::min<long>(kGrownDescriptors,
                                    system - long{first} * tables.share) /
                         tables.grownShare
                   : room / 4 - first;
  sweep.scan.inFlight.cap = static_cast<int>(
      std::clamp<long>(first + grown, first, sweep.threadLimit));
}

}  // namespace

void GrowThreads(Sweep& sweep, int want) {
  WorkerPool& pool = sweep.pool;
  const int started = pool.Started();
  const int target = std::min(
      sweep.threadsAllowed.load(std::memory_order_relaxed), started + want);
  if (target <= started) return;
  sweep.workers.Reserve(sweep.threadLimit);
  const bool first = sweep.workers.size() == 0;
  if (first) ChooseTables(sweep);
  // Each worker's buffers are made here, on the scan's thread, so that no
  // worker ever calls malloc.
  while (sweep.workers.size() < target)
    sweep.workers.Add(sweep.blocks, sweep.tables);
  sweep.budget.Spread(target);
  pool.Start(target - started);
  if (first) StartInFlight(sweep);
}

}  // namespace read_ahead
