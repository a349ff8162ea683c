#include "platform/posix/read_ahead/worker_side.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>

#include "platform/descend_rule.h"
#include "platform/posix/read_ahead/listing.h"
#include "platform/posix/read_ahead/walk.h"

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

  // The worker's alone.
  Arena arena;
  DirReader reader;
  MappedArray<std::uint32_t> childAt;  // subdirectory entries of a listing
  MappedArray<Task> loot;              // tasks on their way from a victim
};

namespace {

struct Claim {
  Dir* dir;
  Dir* parent;
  bool lastOfTask;  // the task's hold on `parent` is the claimer's to drop
};

// True if another worker could take some of `stack` without leaving its
// owner idle: more than its next directory.
bool Stealable(const MappedArray<Task>& stack) {
  return stack.size() >= 2 ||
         (stack.size() == 1 && stack[0].end - stack[0].next >= 2);
}

bool ClaimFromOwn(Walk& walk, Worker& self, Claim& claim) {
  for (;;) {
    Task task;
    bool last;
    {
      std::lock_guard<std::mutex> lock(self.mutex);
      if (self.stack.empty()) return false;
      Task& top = self.stack.back();
      task = top;
      last = ++top.next == top.end;
      if (last) self.stack.pop_back();
    }
    Dir& parent = *task.parent;
    const std::uintptr_t seen =
        parent.slots[task.next].load(std::memory_order_acquire);
    if (IsUnclaimed(seen)) {
      if (Dir* dir = ClaimChild(self.arena, parent, task.next, seen, self.id)) {
        claim = Claim{dir, &parent, last};
        return true;
      }
    }
    if (last) DropRef(walk, parent);
  }
}

// Whole or not at all, so that a task's hold is never both on the stack and
// in the loot.
void PushLoot(Worker& self) {
  std::lock_guard<std::mutex> lock(self.mutex);
  self.stack.Append(&self.loot[0], self.loot.size());
  self.loot.clear();
}

// Takes work from the injector, whose top the scan needs soonest, or else
// the older half of another worker's stack: the larger subtrees, needed
// later.
bool Steal(Walk& walk, Worker& self, int id, int started) {
  {
    std::lock_guard<std::mutex> lock(walk.injectorMutex);
    if (!walk.injector.empty()) {
      self.loot.push_back(walk.injector.back());
      walk.injector.pop_back();
    }
  }
  if (!self.loot.empty()) {
    PushLoot(self);
    return true;
  }
  for (int k = 1; k < started; ++k) {
    Worker& victim = walk.workers[(id + k) % started];
    {
      std::lock_guard<std::mutex> lock(victim.mutex);
      MappedArray<Task>& stack = victim.stack;
      if (stack.size() >= 2) {
        const std::size_t half = stack.size() / 2;
        self.loot.Append(&stack[0], half);
        stack.erase_front(half);
      } else if (Stealable(stack)) {
        Task& only = stack[0];
        const std::uint32_t middle = only.next + (only.end - only.next) / 2;
        self.loot.push_back(Task{only.parent, middle, only.end});
        only.end = middle;
        only.parent->refs.fetch_add(1, std::memory_order_relaxed);
      }
    }
    if (!self.loot.empty()) {
      PushLoot(self);
      return true;
    }
  }
  return false;
}

// Whether anyone has work to spare: the last look before sleeping.
bool WorkWaiting(Walk& walk, int started) {
  {
    std::lock_guard<std::mutex> lock(walk.injectorMutex);
    if (!walk.injector.empty()) return true;
  }
  for (int k = 0; k < started; ++k) {
    std::lock_guard<std::mutex> lock(walk.workers[k].mutex);
    if (Stealable(walk.workers[k].stack)) return true;
  }
  return false;
}

bool ProcessOutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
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

// Reads `dir` below `parent` by the checks the scan's own reading makes.
// kFailed is what that reading would meet too; kScan leaves it to the scan.
std::uint32_t ReadInto(Walk& walk, Worker& self, Dir& dir, Dir& parent) {
  DescriptorSlot slot;
  if (parent.fd.valid()) slot = TakeSlot(walk.fds);
  if (!slot) {
    SettleChild(parent);
    return kScan;
  }
  struct stat st;
  CountedFd fd{std::move(slot),
               OpenDriveDirectory(walk.drive, parent.fd.get(), dir.name, &st)};
  const int error = fd.valid() ? 0 : errno;
  SettleChild(parent);
  if (!fd.valid()) {
    if (!ProcessOutOfResources(error)) return kFailed;
    // The process's own limit: read-ahead gives its descriptors back.
    walk.giveWay.store(true, std::memory_order_relaxed);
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
    walk.giveWay.store(true, std::memory_order_relaxed);
    return kScan;
  }
  self.childAt.clear();
  char* out = self.arena.Open();
  std::size_t used = 0;
  std::size_t namesBytes = 0;
  HostEntry entry;
  while (ReadHostEntry(self.reader, &entry)) {
    const std::size_t size = kEntryHeader + entry.length;
    out = self.arena.Grow(used, size);
    PackEntry(out + used, entry.attrFile, entry.name, entry.length);
    if (IsDescendedInto(entry.attrFile,
                        std::string_view(entry.name, entry.length))) {
      self.childAt.push_back(static_cast<std::uint32_t>(used));
      namesBytes += entry.length + 1u;
    }
    used += size;
    if (used + namesBytes > walk.maxListing) {
      EndReading(self.reader, fd.fd, false);
      self.arena.Abandon();
      return kScan;
    }
  }
  EndReading(self.reader, fd.fd, !self.childAt.empty());
  if (!self.childAt.empty() && !fd.valid()) {
    // No descriptor left to open the children with.
    self.arena.Abandon();
    walk.giveWay.store(true, std::memory_order_relaxed);
    return kScan;
  }
  ArenaArray<const char> listing(self.arena.Commit(used));
  if (!self.childAt.empty()) {
    KeepChildren(self, dir, listing.get(), namesBytes);
    dir.fd = std::move(fd);
  }
  dir.listing = std::move(listing);
  dir.listingSize = static_cast<std::uint32_t>(used);
  return kReady;
}

void PushChildren(WorkerPool& pool, Walk& walk, Worker& self, Dir& dir) {
  {
    std::lock_guard<std::mutex> lock(self.mutex);
    self.stack.push_back(Task{&dir, 0, dir.childCount});
  }
  if (dir.childCount < 2) return;  // only the worker's own next
  if (pool.Sleepers() > 0) {
    pool.WakeOne();
  } else if (pool.Started() < walk.threadLimit) {
    walk.wantThreads.store(true, std::memory_order_relaxed);
  }
}

void Read(WorkerPool& pool, Walk& walk, Worker& self, const Claim& claim) {
  Dir& dir = *claim.dir;
  std::uint32_t state = kScan;
  try {
    state = ReadInto(walk, self, dir, *claim.parent);
  } catch (const std::bad_alloc&) {
    UniqueFd unwanted;
    EndReading(self.reader, unwanted, false);
    self.arena.Abandon();
    walk.giveWay.store(true, std::memory_order_relaxed);
  }
  if (claim.lastOfTask) DropRef(walk, *claim.parent);
  // On this worker's budget until the scan lets it go.
  walk.budget.Hold(self.id, std::int64_t{dir.cost} + dir.listingSize);
  const bool children = state == kReady && dir.childCount > 0 && dir.fd.valid();
  // Counted before the read, so that the scan that sees the read sees
  // whether it bore work.
  if (children) self.fruitful.fetch_add(1, std::memory_order_relaxed);
  self.reads.fetch_add(1, std::memory_order_release);
  // The task's hold is taken before the scan can see the directory, which
  // it may then leave at once.
  if (children) dir.refs.fetch_add(1, std::memory_order_relaxed);
  Publish(dir, state);
  if (!children) return;
  try {
    PushChildren(pool, walk, self, dir);
  } catch (const std::bad_alloc&) {
    DropRef(walk, dir);
    walk.giveWay.store(true, std::memory_order_relaxed);
  }
}

void Work(WorkerPool& pool, Walk& walk, Worker& self, int id) {
  Claim claim;
  while (!pool.Stopping() && !walk.giveWay.load(std::memory_order_relaxed)) {
    walk.budget.RestIfFull(id);
    if (pool.Stopping()) return;
    if (ClaimFromOwn(walk, self, claim)) {
      Read(pool, walk, self, claim);
      continue;
    }
    const int started = pool.Started();
    if (Steal(walk, self, id, started)) continue;
    const std::uint32_t ticket = pool.Doze();
    if (pool.Stopping() || WorkWaiting(walk, started)) {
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

void WorkerList::Add(BlockRegistry& blocks) {
  Worker& worker = *new (&at_[made_]) Worker(blocks, made_);
  ++made_;
  MakeReadBuffer(worker.reader);
  worker.childAt.Reserve(1024);
  worker.loot.Reserve(256);
  worker.stack.Reserve(256);
}

Worker& WorkerList::operator[](int k) const { return at_[k]; }

WorkerReads ReadsSoFar(const WorkerList& workers) {
  WorkerReads total;
  for (int k = 0; k < workers.size(); ++k) {
    // The read first: a worker counts a fruitful read before the read.
    total.reads += workers[k].reads.load(std::memory_order_acquire);
    total.fruitful += workers[k].fruitful.load(std::memory_order_relaxed);
  }
  return total;
}

void DropWorkerTasks(Walk& walk) {
  for (int k = 0; k < walk.workers.size(); ++k) {
    for (MappedArray<Task>* tasks :
         {&walk.workers[k].stack, &walk.workers[k].loot}) {
      for (std::size_t t = 0; t < tasks->size(); ++t) {
        DropRef(walk, *(*tasks)[t].parent);
      }
      tasks->clear();
    }
  }
}

void RunWorker(WorkerPool& pool, int id, void* walk) {
  Walk& w = *static_cast<Walk*>(walk);
  try {
    Work(pool, w, w.workers[id], id);
  } catch (const std::bad_alloc&) {
    w.giveWay.store(true, std::memory_order_relaxed);
  }
}

}  // namespace read_ahead
