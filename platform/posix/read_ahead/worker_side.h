// The workers' side of a sweep. Each worker claims directories from its own
// stack, the newest task first, so that alone it reads in the scan's order;
// with its stack empty it takes the scan's work from the injector or steals
// the older half of another worker's stack, and with nothing anywhere it
// sleeps until someone has work to spare. Each directory is read whole, its
// subdirectories get one task, and the result is published on its node.
// What a worker keeps is this side's alone: the rest of the sweep sees the
// list of workers, what they have read so far, and their end.
#pragma once

#include <cstdint>

#include "platform/posix/read_ahead/worker_pool.h"

namespace read_ahead {

struct Sweep;
struct SweepTables;
struct Worker;
class BlockRegistry;

// The sweep's workers, made one by one on the scan's thread in memory that
// never moves, as running workers look at each other's.
class WorkerList {
 public:
  WorkerList() = default;
  WorkerList(const WorkerList&) = delete;
  WorkerList& operator=(const WorkerList&) = delete;
  ~WorkerList();  // destroys every worker made

  // Room for `count` workers, taken once. Throws std::bad_alloc.
  void Reserve(int count);
  // Makes the next worker with its buffers, here on the scan's thread, so
  // that no worker ever calls malloc; room must be left. Throws
  // std::bad_alloc. With `tables` of the workers' own, it reads with one.
  void Add(BlockRegistry& blocks, const SweepTables& tables);
  int size() const { return made_; }
  Worker& operator[](int k) const;

 private:
  Worker* at_ = nullptr;
  int made_ = 0;
};

// Directories the workers have read so far, and those of them with
// subdirectories: whether work handed over has been read, and bore more.
// And of the reads timed as slow ones (in_flight.h), how many, the time
// from the open to the last entry of those that slept meanwhile, and the
// CPU that their threads took, in nanoseconds.
struct WorkerReads {
  std::uint64_t reads = 0;
  std::uint64_t fruitful = 0;
  std::uint64_t slowReads = 0;
  std::int64_t slowWall = 0;
  std::int64_t slowCpu = 0;
};
WorkerReads ReadsSoFar(const WorkerList& workers);

// Drops the holds of the tasks that the workers still keep, once their
// threads are joined.
void DropWorkerTasks(Sweep& sweep);

// What thread `id` of a sweep's pool runs; `sweep` is the Sweep.
void RunWorker(WorkerPool& pool, int id, void* sweep);

}  // namespace read_ahead
