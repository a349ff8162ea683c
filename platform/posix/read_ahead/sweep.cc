#include "platform/posix/read_ahead/sweep.h"

#include <cstdlib>
#include <new>

#include "platform/posix/read_ahead/scan_side.h"
#include "platform/posix/read_ahead/worker_pool.h"

namespace read_ahead {

namespace {

void FreeDir(Sweep& sweep, Dir& dir) {
  std::int64_t held = dir.cost;
  if (dir.listing != nullptr) held += dir.listingSize;
  sweep.budget.Unhold(dir.reader, held);
  ArenaDelete()(&dir);
}

// Drops the holds of every task still waiting.
void DropTasks(Sweep& sweep, MappedArray<Task>& tasks) {
  for (std::size_t k = 0; k < tasks.size(); ++k)
    DropRef(sweep, *tasks[k].parent);
  tasks.clear();
}

// Drops the scan's hold on every directory it has not left, each after
// those below it, without recursion: each node keeps its place among its
// children in `teardownNext`.
void DropScanHolds(Sweep& sweep, Dir* root) {
  Dir* dir = root;
  while (dir != nullptr) {
    Dir* below = nullptr;
    while (below == nullptr && dir->teardownNext < dir->childCount) {
      const std::uintptr_t slot =
          dir->slots[dir->teardownNext++].load(std::memory_order_acquire);
      if (!IsUnclaimed(slot) && slot != kLeft)
        below = reinterpret_cast<Dir*>(slot);
    }
    if (below != nullptr) {
      dir = below;
      continue;
    }
    Dir* up = dir == root ? nullptr : dir->parent;
    DropRef(sweep, *dir);
    dir = up;
  }
}

}  // namespace

Sweep::Sweep(int limit, int firstThreads, const DirChain& searchChain)
    : chain(searchChain),
      threadLimit(limit),
      threadsAllowed(firstThreads),
      budget(limit, firstThreads),
      scan(blocks),
      pool(RunWorker, this, limit) {}

Sweep::~Sweep() {
  budget.Stop();
  pool.Stop();
  ReleaseCopied(*this);
  // Tasks name directories the scan may have left; their last holds free
  // them. What is left then hangs below the root, held by the scan alone.
  DropTasks(*this, injector);
  DropTasks(*this, scan.pending);
  DropWorkerTasks(*this);
  if (root != nullptr) DropScanHolds(*this, root);
}

Dir* ClaimChild(Arena& arena, Dir& parent, std::uint32_t index,
                std::uintptr_t seen, std::int32_t reader) {
  ArenaUnique<Dir> dir = Make<Dir>(arena);
  dir->state.store(reader < 0 ? kScan : kReading, std::memory_order_relaxed);
  dir->index = index;
  dir->reader = reader;
  dir->parent = &parent;
  dir->depth = parent.depth + 1;
  dir->name = parent.names + NameAt(seen);
  dir->nameLength = static_cast<std::uint32_t>(std::strlen(dir->name));
  // The scan's own reads lie outside read-ahead's budget.
  dir->cost = reader < 0 ? 0 : sizeof(Dir);
  if (!parent.slots[index].compare_exchange_strong(
          seen, reinterpret_cast<std::uintptr_t>(dir.get()),
          std::memory_order_acq_rel)) {
    return nullptr;
  }
  return dir.release();  // its holds own it now
}

void SettleChild(Dir& dir) {
  if (dir.unopened.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  dir.fd = CountedFd();
}

void DropRef(Sweep& sweep, Dir& dir) {
  if (dir.refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    FreeDir(sweep, dir);
}

void Publish(Dir& dir, std::uint32_t state) {
  if (dir.state.exchange(state, std::memory_order_acq_rel) & kWaited) {
    WakeSleepers(dir.state, 1);
  }
}

}  // namespace read_ahead
