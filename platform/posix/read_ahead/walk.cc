/*
 * Carries a directory node from its making out of a parent's slot, through the publishing of its
 * result, to its freeing with the last hold. Freeing takes the node's bytes off the account of the
 * worker that read it, which may end that worker's rest. The walk's end keeps a fixed order:
 * threads stop, waiting tasks drop their holds, the tree still below the root is closed, and the
 * workers go last.
 */
#include "platform/posix/read_ahead/walk.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/posix/read_ahead/futex.h"
#include "platform/posix/read_ahead/worker_side.h"

namespace read_ahead {

namespace {

void FreeOwnNames(Dir& dir) {
  if (dir.ownNames == nullptr) return;
  munmap(dir.ownNames, dir.ownNamesBytes);
  dir.ownNames = nullptr;
}

void FreeDir(Walk& walk, Dir& dir) {
  std::int64_t held = dir.cost;
  if (dir.listing != nullptr) {
    held += dir.listingSize;
    Release(dir.listing);
  }
  if (dir.slots != nullptr) Release(dir.slots);
  FreeOwnNames(dir);
  // Needs `dir.reader`, so it must come before the node's own memory is released.
  Unhold(walk, dir, held);
  Release(&dir);
}

// Drops the holds of every task still waiting.
void DropTasks(Walk& walk, MappedArray<Task>& tasks) {
  for (std::size_t k = 0; k < tasks.size(); ++k)
    DropRef(walk, *tasks[k].parent);
  tasks.clear();
}

// Closes the descriptors and frees the mapped names of every directory the
// scan has not left, without recursion: each node keeps its place among its
// children in `teardownNext`.
void CloseAll(Dir* root) {
  Dir* dir = root;
  while (dir != nullptr) {
    Dir* below = nullptr;
    while (below == nullptr && dir->teardownNext < dir->childCount) {
      const std::uintptr_t slot =
          dir->slots[dir->teardownNext++].load(std::memory_order_acquire);
      // An unclaimed slot holds a tagged name offset and kLeft is a plain marker, so neither may
      // be cast to a node.
      if (!IsUnclaimed(slot) && slot != kLeft)
        below = reinterpret_cast<Dir*>(slot);
    }
    if (below != nullptr) {
      dir = below;
      continue;
    }
    if (dir->fd >= 0) close(dir->fd);
    dir->fd = -1;
    FreeOwnNames(*dir);
    dir = dir == root ? nullptr : dir->parent;
  }
}

}  // namespace

Walk::Walk(int limit, LevelDescriptors levelFds)
    : levels(levelFds),
      threadLimit(limit),
      scan(blocks),
      pool(RunWorker, this) {}

Walk::~Walk() {
  pool.Stop();
  // Tasks name directories the scan may have left; their last holds free
  // them. What is left then hangs below the root.
  DropTasks(*this, injector);
  DropTasks(*this, scan.pending);
  for (int k = 0; k < workersMade; ++k) DropTasks(*this, workers[k].stack);
  if (root != nullptr) CloseAll(root);
  // Dropping the tasks' holds above can free directories, which touches their readers' `held` and
  // `resting`, so the workers must outlive those drops.
  for (int k = 0; k < workersMade; ++k) workers[k].~Worker();
  std::free(workers);
}

void Unhold(Walk& walk, const Dir& dir, std::int64_t bytes) {
  if (dir.reader < 0) return;
  Worker& reader = walk.workers[dir.reader];
  const std::int64_t left =
      reader.held.fetch_sub(bytes, std::memory_order_seq_cst) - bytes;
  // With a `workerHold` of 100, a resting worker that held 60 and gives back 10 is left with 50,
  // and its rest ends; left with 51 it would rest on.
  if (left <= walk.workerHold / 2 &&
      reader.resting.load(std::memory_order_seq_cst)) {
    reader.resting.store(false, std::memory_order_relaxed);
    walk.pool.EndRest(dir.reader);
  }
}

Dir* NewDir(Arena& arena, Dir& parent, std::uint32_t index, std::uintptr_t slot,
            std::uint32_t state) {
  Dir* dir = Make<Dir>(arena);
  dir->state.store(state, std::memory_order_relaxed);
  dir->index = index;
  dir->parent = &parent;
  dir->name = parent.names + NameAt(slot);
  dir->nameLength = static_cast<std::uint32_t>(std::strlen(dir->name));
  dir->cost = sizeof(Dir);
  return dir;
}

void SettleChild(Walk& walk, Dir& dir) {
  // fetch_sub returns the count from before, so 1 means this caller settled the last child and it
  // alone goes on to close the descriptor.
  if (dir.unopened.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (dir.fd < 0) return;
  close(dir.fd);
  dir.fd = -1;
  walk.fds.used.fetch_sub(1, std::memory_order_relaxed);
}

void DropRef(Walk& walk, Dir& dir) {
  if (dir.refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeDir(walk, dir);
}

void Publish(Dir& dir, std::uint32_t state) {
  if (dir.state.exchange(state, std::memory_order_acq_rel) & kWaited) {
    WakeSleepers(dir.state, 1);
  }
}

}  // namespace read_ahead
