#include "platform/posix/read_ahead/worker_side.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>

#include "platform/descend_rule.h"
#include "platform/posix/read_ahead/in_flight.h"
#include "platform/posix/read_ahead/limits.h"
#include "platform/posix/read_ahead/listing.h"
#include "platform/posix/read_ahead/sweep.h"

namespace read_ahead {

// What one worker keeps. Made on the scan's thread, so that a worker never
// calls malloc.
struct alignas(64) Worker {
  Worker(BlockRegistry& blocks, int index) : id(index), arena(blocks) {}

  const int id;
  std::mutex mutex;
  MappedArray<Task> stack;  // under `mutex`
  // Directories this worker has read, and those of them with
  // subdirectories: the scan reads them to tell whether work handed over
  // has been read, and whether it bore more work.
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> fruitful{0};
  // Its reads timed as slow ones, and their time and CPU (WorkerReads).
  std::atomic<std::uint64_t> slowReads{0};
  std::atomic<std::int64_t> slowWall{0};
  std::atomic<std::int64_t> slowCpu{0};

  // The worker's alone.
  Arena arena;
  DirReader reader;
  MappedArray<std::uint32_t> childAt;  // subdirectory entries of a listing
  MappedArray<Task> loot;              // tasks on their way from a victim
  WorkerTable table;
  std::int64_t readEstimate = 0;  // what its reads take, averaged
};

namespace {

struct Claim {
  Dir* dir;
  Dir* parent;
  bool lastOfTask;  // the task's hold on `parent` is the claimer's to drop
  int fd;           // the task's descriptor of `parent`, or -1: parent->fd
};

bool ProcessOutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Closes a descriptor that the worker held in its own table.
void CloseHeld(WorkerTable& table, int fd) {
  close(fd);
  table.budget.used.fetch_sub(1, std::memory_order_relaxed);
}

// A copy into the worker's own table of descriptor `fd` of the table that
// `handle` names, if that is still `dir`: its holder may have closed the
// number and opened another there since. -1 if not.
int CopyOf(Sweep& sweep, Worker& self, int handle, int fd, const Dir& dir) {
  DescriptorSlot slot = TakeSlot(self.table.budget);
  if (!slot || handle < 0 || fd < 0) return -1;
  UniqueFd copy(CopyDescriptor(handle, fd));
  if (!copy.valid()) {
    if (ProcessOutOfResources(errno)) {
      sweep.giveWay.store(true, std::memory_order_relaxed);
    }
    return -1;
  }
  struct stat st;
  if (!LookAtOpenDirectory(sweep.drive, copy.get(), &st) ||
      st.st_dev != dir.dev || st.st_ino != dir.ino) {
    return -1;
  }
  slot.release();  // counted until CloseHeld
  return copy.release();
}

// A pidfd of worker `other`'s thread, kept for the next steal; -1 if there
// is none.
int HandleOf(Sweep& sweep, Worker& self, int other) {
  WorkerTable::Handle& kept = self.table.handles[other % kKeptHandles];
  if (kept.worker == other) return kept.fd;
  const pid_t tid =
      sweep.workers[other].table.tid.load(std::memory_order_acquire);
  if (tid == 0) return -1;  // not started yet, so nothing to steal
  if (kept.fd >= 0) close(kept.fd);
  kept.worker = other;
  kept.fd = ThreadHandle(tid);
  return kept.fd;
}

// Leaves the process's table for one of the worker's own, grown once.
bool EnterOwnTable(Sweep& sweep, Worker& self) {
  if (!LeaveSharedTable()) return false;
  self.table.scanHandle = ThreadHandle(sweep.tables.scanThread);
  if (self.table.scanHandle < 0) return false;
  GrowTable(self.table.scanHandle, TableSize(self.table.budget.limit));
  self.table.tid.store(ThisThread(), std::memory_order_release);
  return true;
}

// True if another worker could take some of `stack` without leaving its
// owner idle: more than its next directory. Where reads wait, its next one
// too: the owner is busy for a round trip or more, and whoever reads it
// first serves the scan first.
bool Stealable(const Sweep& sweep, const MappedArray<Task>& stack) {
  const std::uint32_t most =
      sweep.readsWait.load(std::memory_order_relaxed) ? 1 : 2;
  return stack.size() >= 2 ||
         (stack.size() == 1 && stack[0].end - stack[0].next >= most);
}

bool ClaimFromOwn(Sweep& sweep, Worker& self, Claim& claim) {
  for (;;) {
    Task task;
    bool last;
    {
      std::lock_guard<std::mutex> lock(self.mutex);
      MappedArray<int>& orphans = self.table.orphans;
      for (std::size_t k = 0; k < orphans.size(); ++k) {
        CloseHeld(self.table, orphans[k]);
      }
      orphans.clear();
      if (self.stack.empty()) return false;
      Task& top = self.stack.back();
      task = top;
      last = ++top.next == top.end;
      if (last) {
        self.stack.pop_back();
      } else {
        // The task left on the stack may be stolen whole, read to its end
        // and its hold dropped before this claim is made: the claim holds
        // the parent itself until its child is claimed, which the scan then
        // waits for before it leaves the parent.
        task.parent->refs.fetch_add(1, std::memory_order_relaxed);
      }
    }
    Dir& parent = *task.parent;
    const std::uintptr_t seen =
        parent.slots[task.next].load(std::memory_order_acquire);
    Dir* dir = IsUnclaimed(seen)
                   ? ClaimChild(self.arena, parent, task.next, seen, self.id)
                   : nullptr;
    if (!last) DropRef(sweep, parent);
    if (dir != nullptr) {
      claim = Claim{dir, &parent, last, task.fd};
      return true;
    }
    if (last) {
      if (task.fd >= 0) CloseHeld(self.table, task.fd);
      DropRef(sweep, parent);
    }
  }
}

// Whole or not at all, so that a task's hold is never both on the stack and
// in the loot.
void PushLoot(Worker& self) {
  std::lock_guard<std::mutex> lock(self.mutex);
  self.stack.Append(&self.loot[0], self.loot.size());
  self.loot.clear();
}

// Takes the injector's top task, if any, into the loot. With a table of its
// own, the worker copies the scan's descriptor of its parent, and the scan
// closes its copy: no one needs it again, whether the copy was had or not.
// Without one, the children are left to the scan.
void TakeFromInjector(Sweep& sweep, Worker& self) {
  Task task;
  int handed = -1;
  {
    std::lock_guard<std::mutex> lock(sweep.injectorMutex);
    if (sweep.injector.empty()) return;
    task = sweep.injector.back();
    sweep.injector.pop_back();
    handed = task.parent->handedFd;
    if (!self.table.own) {
      self.loot.push_back(task);
      return;
    }
  }
  Dir& parent = *task.parent;
  task.fd = CopyOf(sweep, self, self.table.scanHandle, handed, parent);
  // The task's hold goes with the scan's copy unless the task goes on.
  if (task.fd >= 0) parent.refs.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(sweep.injectorMutex);
    sweep.tables.copied.push_back(&parent);  // room was made for it
  }
  if (task.fd >= 0) self.loot.push_back(task);
}

// Moves the older half of `victim`'s stack, or of its one task, into the
// loot, with copies of the tasks' descriptors where the tables are the
// workers' own (`handle` names the victim's): copied under its lock, while
// they are still open; it closes those of the tasks taken whole.
void Rob(Sweep& sweep, Worker& self, Worker& victim, int handle) {
  const bool own = self.table.own;
  std::lock_guard<std::mutex> lock(victim.mutex);
  MappedArray<Task>& stack = victim.stack;
  // Its one task, of one child, is taken whole.
  const bool whole = stack.size() == 1 && stack[0].end - stack[0].next == 1 &&
                     Stealable(sweep, stack);
  if (stack.size() >= 2 || whole) {
    const std::size_t half = whole ? 1 : stack.size() / 2;
    if (!own) {
      self.loot.Append(&stack[0], half);
      stack.erase_front(half);
      return;
    }
    std::size_t taken = 0;
    for (; taken < half; ++taken) {
      Task task = stack[taken];
      task.fd = CopyOf(sweep, self, handle, task.fd, *task.parent);
      if (task.fd < 0) break;
      self.loot.push_back(task);
      victim.table.orphans.push_back(stack[taken].fd);  // room was made
    }
    stack.erase_front(taken);
  } else if (Stealable(sweep, stack)) {
    Task& only = stack[0];
    const int fd =
        own ? CopyOf(sweep, self, handle, only.fd, *only.parent) : -1;
    if (own && fd < 0) return;
    const std::uint32_t middle = only.next + (only.end - only.next) / 2;
    self.loot.push_back(Task{only.parent, middle, only.end, fd});
    only.end = middle;
    only.parent->refs.fetch_add(1, std::memory_order_relaxed);
  }
}

// Takes work from the injector, whose top the scan needs soonest, or else
// the older half of another worker's stack: the larger subtrees, needed
// later.
bool Steal(Sweep& sweep, Worker& self, int id, int started) {
  TakeFromInjector(sweep, self);
  if (!self.loot.empty()) {
    PushLoot(self);
    return true;
  }
  for (int k = 1; k < started; ++k) {
    const int other = (id + k) % started;
    const int handle = self.table.own ? HandleOf(sweep, self, other) : -1;
    if (self.table.own && handle < 0) continue;
    Rob(sweep, self, sweep.workers[other], handle);
    if (!self.loot.empty()) {
      PushLoot(self);
      return true;
    }
  }
  return false;
}

// Whether anyone has work to spare: the last look before sleeping.
bool WorkWaiting(Sweep& sweep, int started) {
  {
    std::lock_guard<std::mutex> lock(sweep.injectorMutex);
    if (!sweep.injector.empty()) return true;
  }
  for (int k = 0; k < started; ++k) {
    std::lock_guard<std::mutex> lock(sweep.workers[k].mutex);
    if (Stealable(sweep, sweep.workers[k].stack)) return true;
  }
  return false;
}

// Gives `dir` its children from the subdirectory entries of its listing,
// with their names apart, since the listing goes when it is served.
void KeepChildren(Worker& self, Dir& dir, const char* listing,
                  std::size_t namesBytes) {
  const std::size_t count = self.childAt.size();
  const std::size_t slotsBytes = count * sizeof(std::atomic<std::uintptr_t>);
  char* block =
      static_cast<char*>(self.arena.Allocate(slotsBytes + namesBytes));
  auto* slots = reinterpret_cast<std::atomic<std::uintptr_t>*>(block);
  char* names = block + slotsBytes;
  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char* entry = listing + self.childAt[k];
    const std::uint16_t length = PackedLength(entry);
    std::memcpy(names + at, entry + kEntryHeader, length);
    names[at + length] = '\0';
    new (&slots[k]) std::atomic<std::uintptr_t>(UnclaimedSlot(at));
    at += length + 1u;
  }
  dir.slots.reset(slots);
  dir.names = names;
  dir.childCount = static_cast<std::uint32_t>(count);
  dir.unopened.store(dir.childCount, std::memory_order_relaxed);
  dir.cost += static_cast<std::uint32_t>(slotsBytes + namesBytes);
}

// One child of `parent` will not be opened again from its descriptor: with
// a table of its own, the worker opened it from its task's.
void Settle(const Worker& self, Dir& parent) {
  if (!self.table.own) SettleChild(parent);
}

// Reads `dir`, claimed below `parent`, by the checks the scan's own reading
// makes. kFailed is what that reading would meet too; kScan leaves it to
// the scan. With a table of its own, the worker keeps the directory's
// descriptor for its children in `childrenFd`, else in `dir.fd`.
std::uint32_t ReadInto(Sweep& sweep, Worker& self, Dir& dir, const Claim& claim,
                       int& childrenFd) {
  Dir& parent = *claim.parent;
  const bool own = self.table.own;
  const int from = own ? claim.fd : parent.fd.get();
  DescriptorSlot slot;
  if (from >= 0) slot = TakeSlot(own ? self.table.budget : sweep.fds);
  if (!slot) {
    Settle(self, parent);
    return kScan;
  }
  struct stat st;
  CountedFd fd(std::move(slot),
               OpenDriveDirectory(sweep.drive, from, dir.name, &st));
  const int error = fd.valid() ? 0 : errno;
  Settle(self, parent);
  if (!fd.valid()) {
    if (!ProcessOutOfResources(error)) return kFailed;
    // The process's own limit: read-ahead gives its descriptors back.
    sweep.giveWay.store(true, std::memory_order_relaxed);
    return kScan;
  }
  // A bind mount can show a directory inside itself; entering it would walk
  // the same tree again, without end.
  for (const Dir* up = &parent; up != nullptr; up = up->parent) {
    if (up->dev == st.st_dev && up->ino == st.st_ino) return kFailed;
  }
  dir.dev = st.st_dev;
  dir.ino = st.st_ino;

  if (!StartReading(self.reader, fd.fd)) {
    sweep.giveWay.store(true, std::memory_order_relaxed);
    return kScan;
  }
  self.childAt.clear();
  char* out = self.arena.Open();
  std::size_t used = 0;
  std::size_t namesBytes = 0;
  HostEntry entry;
  const bool below = ListsBelow(sweep.descent, dir.depth);
  while (ReadHostEntry(self.reader, &entry)) {
    const std::size_t size = kEntryHeader + entry.length;
    out = self.arena.Grow(used, size);
    PackEntry(out + used, entry.attrFile, entry.name, entry.length);
    if (below && IsDescendedInto(entry.attrFile,
                                 std::string_view(entry.name, entry.length),
                                 sweep.descent.all)) {
      self.childAt.push_back(static_cast<std::uint32_t>(used));
      namesBytes += entry.length + 1u;
    }
    used += size;
    if (used + namesBytes > sweep.maxListing) {
      EndReading(self.reader, fd.fd, false);
      self.arena.Abandon();
      return kScan;
    }
  }
  EndReading(self.reader, fd.fd, !self.childAt.empty());
  if (!self.childAt.empty() && !fd.valid()) {
    // No descriptor left to open the children with.
    self.arena.Abandon();
    sweep.giveWay.store(true, std::memory_order_relaxed);
    return kScan;
  }
  ArenaArray<const char> listing(self.arena.Commit(used));
  if (!self.childAt.empty()) {
    KeepChildren(self, dir, listing.get(), namesBytes);
    if (own) {
      fd.slot.release();  // counted until CloseHeld
      childrenFd = fd.fd.release();
    } else {
      dir.fd = std::move(fd);
    }
  }
  dir.listing = std::move(listing);
  dir.listingSize = static_cast<std::uint32_t>(used);
  return kReady;
}

void PushChildren(WorkerPool& pool, Sweep& sweep, Worker& self, Dir& dir,
                  int fd) {
  {
    std::lock_guard<std::mutex> lock(self.mutex);
    self.stack.push_back(Task{&dir, 0, dir.childCount, fd});
  }
  if (dir.childCount < 2) return;  // only the worker's own next
  if (pool.Sleepers() > 0) {
    pool.WakeOne();
  } else if (pool.Started() <
             sweep.threadsAllowed.load(std::memory_order_relaxed)) {
    sweep.wantThreads.store(true, std::memory_order_relaxed);
  }
}

void Read(WorkerPool& pool, Sweep& sweep, Worker& self, const Claim& claim) {
  Dir& dir = *claim.dir;
  std::uint32_t state = kScan;
  int childrenFd = -1;
  const std::int64_t start = Nanoseconds(CLOCK_MONOTONIC);
  // A worker's first read has no estimate: where reads are known to wait it
  // is timed too, or the look after each growth would find the new workers
  // idle for a read's time.
  const bool slow = self.readEstimate > kSlowRead ||
                    (self.readEstimate == 0 &&
                     sweep.readsWait.load(std::memory_order_relaxed));
  const ThreadUse before = slow ? ThisThreadUse() : ThreadUse{};
  try {
    state = ReadInto(sweep, self, dir, claim, childrenFd);
  } catch (const std::bad_alloc&) {
    UniqueFd unwanted;
    EndReading(self.reader, unwanted, false);
    self.arena.Abandon();
    sweep.giveWay.store(true, std::memory_order_relaxed);
  }
  const std::int64_t took = Nanoseconds(CLOCK_MONOTONIC) - start;
  self.readEstimate += (took - self.readEstimate) / 8;
  if (slow) {
    // Only a read that slept waited for its data: one that was preempted
    // waited for a CPU, which more workers would not give it.
    const ThreadUse after = ThisThreadUse();
    const bool waited = after.waits != before.waits;
    self.slowWall.fetch_add(waited ? took : 0, std::memory_order_relaxed);
    self.slowCpu.fetch_add(after.cpu - before.cpu, std::memory_order_relaxed);
    self.slowReads.fetch_add(1, std::memory_order_relaxed);
  }
  if (claim.lastOfTask) {
    if (claim.fd >= 0) CloseHeld(self.table, claim.fd);
    DropRef(sweep, *claim.parent);
  }
  // On this worker's budget until the scan lets it go.
  sweep.budget.Hold(self.id, std::int64_t{dir.cost} + dir.listingSize);
  const bool children = state == kReady && dir.childCount > 0 &&
                        (self.table.own ? childrenFd >= 0 : dir.fd.valid());
  // Counted before the read, so that the scan that sees the read sees
  // whether it bore work.
  if (children) self.fruitful.fetch_add(1, std::memory_order_relaxed);
  self.reads.fetch_add(1, std::memory_order_release);
  // The task's hold is taken before the scan can see the directory, which
  // it may then leave at once.
  if (children) dir.refs.fetch_add(1, std::memory_order_relaxed);
  Publish(dir, state);
  if (!children) {
    if (childrenFd >= 0) CloseHeld(self.table, childrenFd);
    return;
  }
  try {
    PushChildren(pool, sweep, self, dir, childrenFd);
  } catch (const std::bad_alloc&) {
    if (childrenFd >= 0) CloseHeld(self.table, childrenFd);
    DropRef(sweep, dir);
    sweep.giveWay.store(true, std::memory_order_relaxed);
  }
}

void Work(WorkerPool& pool, Sweep& sweep, Worker& self, int id) {
  Claim claim;
  while (!pool.Stopping() && !sweep.giveWay.load(std::memory_order_relaxed)) {
    sweep.budget.RestIfFull(id);
    if (pool.Stopping()) return;
    if (ClaimFromOwn(sweep, self, claim)) {
      Read(pool, sweep, self, claim);
      continue;
    }
    const int started = pool.Started();
    if (Steal(sweep, self, id, started)) continue;
    const std::uint32_t ticket = pool.Doze();
    if (pool.Stopping() || WorkWaiting(sweep, started)) {
      pool.Wake();
    } else {
      pool.Sleep(ticket);
    }
  }
}

}  // namespace

WorkerList::~WorkerList() {
  for (int k = 0; k < made_; ++k) at_[k].~Worker();
  std::free(at_);
}

void WorkerList::Reserve(int count) {
  if (at_ != nullptr) return;
  const std::size_t bytes =
      (sizeof(Worker) * static_cast<std::size_t>(count) + alignof(Worker) - 1) /
      alignof(Worker) * alignof(Worker);
  at_ = static_cast<Worker*>(std::aligned_alloc(alignof(Worker), bytes));
  if (at_ == nullptr) throw std::bad_alloc();
}

void WorkerList::Add(BlockRegistry& blocks, const SweepTables& tables) {
  Worker& worker = *new (&at_[made_]) Worker(blocks, made_);
  ++made_;
  MakeReadBuffer(worker.reader);
  worker.childAt.Reserve(1024);
  worker.loot.Reserve(256);
  worker.stack.Reserve(256);
  if (tables.own) {
    const int share =
        worker.id < tables.firstWorkers ? tables.share : tables.grownShare;
    worker.table.own = true;
    worker.table.budget.limit = share;
    worker.table.orphans.Reserve(static_cast<std::size_t>(share));
  }
}

Worker& WorkerList::operator[](int k) const { return at_[k]; }

WorkerReads ReadsSoFar(const WorkerList& workers) {
  WorkerReads total;
  for (int k = 0; k < workers.size(); ++k) {
    // The read first: a worker counts a fruitful read before the read.
    total.reads += workers[k].reads.load(std::memory_order_acquire);
    total.fruitful += workers[k].fruitful.load(std::memory_order_relaxed);
    total.slowReads += workers[k].slowReads.load(std::memory_order_relaxed);
    total.slowWall += workers[k].slowWall.load(std::memory_order_relaxed);
    total.slowCpu += workers[k].slowCpu.load(std::memory_order_relaxed);
  }
  return total;
}

void DropWorkerTasks(Sweep& sweep) {
  for (int k = 0; k < sweep.workers.size(); ++k) {
    for (MappedArray<Task>* tasks :
         {&sweep.workers[k].stack, &sweep.workers[k].loot}) {
      for (std::size_t t = 0; t < tasks->size(); ++t) {
        DropRef(sweep, *(*tasks)[t].parent);
      }
      tasks->clear();
    }
  }
}

void RunWorker(WorkerPool& pool, int id, void* sweep) {
  Sweep& w = *static_cast<Sweep*>(sweep);
  // Its table, and all in it, goes with the thread.
  if (w.workers[id].table.own && !EnterOwnTable(w, w.workers[id])) {
    w.giveWay.store(true, std::memory_order_relaxed);
    return;
  }
  try {
    Work(pool, w, w.workers[id], id);
  } catch (const std::bad_alloc&) {
    w.giveWay.store(true, std::memory_order_relaxed);
  }
}

}  // namespace read_ahead
