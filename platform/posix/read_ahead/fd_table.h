// Descriptor tables of the workers' own. Threads share one table, and every
// open and close takes its lock; a worker that unshares its table opens and
// closes without touching the process's. A directory then reaches another
// worker's table by a copy (pidfd_getfd from a pidfd of the thread that holds
// it), checked by device and inode, since its holder may have closed the
// number and reused it. Where the host refuses these calls, or has none (the
// portable search), every worker reads with the process's table.
//
// Who holds what, with tables of their own:
// - The scan keeps its descriptors in the process's table. A directory it
//   read and hands over keeps its copy there (Dir::fd), as with one table;
//   the worker that takes the task copies it into its own table and tells
//   the scan, which closes its copy at its next hand-over.
// - A worker's task owns a descriptor of its parent in that worker's table
//   (Task::fd). A thief copies it into its own; the victim closes what it
//   lost whole. No worker closes a descriptor of another table, and none
//   outlives its thread: a worker's table goes with it.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "platform/posix/read_ahead/counted_fd.h"
#include "platform/posix/read_ahead/sweep_memory.h"

namespace read_ahead {

struct Dir;

// True if the threads of this process can take tables of their own and copy
// descriptors from one another's. Asked once per process, of a thread made
// for it.
bool TablesOfTheirOwn();

// In a worker: takes a table of its own, keeping 0, 1 and 2 alone of what the
// process holds. False if the host refused; the thread then still shares the
// process's table.
bool LeaveSharedTable();

// Makes the calling thread's table `size` descriptors large at once, with a
// copy of its descriptor `open` on the last, so that it never grows while
// the thread works.
void GrowTable(int open, int size);

// The calling thread's id, a pidfd of thread `tid` (-1 if refused), and a
// copy of descriptor `fd` of that thread's table into the caller's, closed
// on exec (-1 with errno if refused).
pid_t ThisThread();
int ThreadHandle(pid_t tid);
int CopyDescriptor(int handle, int fd);

// Descriptors the whole system may still open before it runs out (ENFILE);
// a large number where it cannot be learnt.
long SystemDescriptorRoom();

// The sweep's choice, made when its first threads start.
struct SweepTables {
  bool own = false;      // every worker reads with a table of its own
  pid_t scanThread = 0;  // whose table the scan's copies are in
  // Descriptors each of the first `firstWorkers` workers may hold, and each
  // one started beyond them, where reads wait (in_flight.h). A worker's
  // table grows once to its share and a few more (TableSize).
  int share = 0;
  int firstWorkers = 0;
  int grownShare = 0;
  // Directories the scan handed over whose copy a worker has taken (or
  // failed to take), each held: under the sweep's injector mutex.
  MappedArray<Dir*> copied;
};

// Pidfds of other workers that one worker keeps, each in its own table.
inline constexpr int kKeptHandles = 16;

// The size a worker's table grows to for a share of `share` descriptors:
// its pidfds and the standard streams beside them.
inline int TableSize(int share) { return share + kKeptHandles + 5; }

// What one worker keeps of its table.
struct WorkerTable {
  std::atomic<pid_t> tid{0};  // set before it takes any work
  bool own = false;
  // Descriptors its tasks and reads hold in its table: at most the share.
  DescriptorBudget budget;
  // The worker's alone: a pidfd of the scan's thread, and of some others.
  int scanHandle = -1;
  struct Handle {
    int worker = -1;
    int fd = -1;
  } handles[kKeptHandles];
  // Under the worker's mutex: descriptors of tasks that thieves took whole,
  // for it to close.
  MappedArray<int> orphans;
};

}  // namespace read_ahead
