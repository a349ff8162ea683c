#include "platform/posix/read_ahead.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/descend_rule.h"
#include "platform/threads_setting.h"

namespace {

constexpr std::size_t kDefaultBudget = 16u << 20;
constexpr std::size_t kMaxClaims = 8;

using Lock = std::unique_lock<std::mutex>;

// The heap's order: the directory the scan needs first is on top.
bool NeededLater(const AheadDir* a, const AheadDir* b) {
  return ComesBefore(b, a);
}

void AddPending(ReadAhead& ahead, AheadDir& dir) {
  std::uint32_t added = 0;
  for (std::uint32_t k = 0; k < dir.childCount; ++k) {
    if (dir.children[k].state != AheadState::kPending) continue;
    ahead.pending.push_back(&dir.children[k]);
    std::push_heap(ahead.pending.begin(), ahead.pending.end(), NeededLater);
    ++added;
  }
  if (ahead.full) return;
  const int wake = static_cast<int>(
      std::min<std::uint32_t>(added, static_cast<std::uint32_t>(ahead.idle)));
  for (int k = 0; k < wake; ++k) ahead.workReady.notify_one();
}

AheadDir* TakePending(ReadAhead& ahead) {
  std::pop_heap(ahead.pending.begin(), ahead.pending.end(), NeededLater);
  AheadDir* dir = ahead.pending.back();
  ahead.pending.pop_back();
  return dir;
}

void ReleaseIfDone(ReadAhead& ahead, AheadDir& dir) {
  if (!dir.pinned && dir.unopened == 0 && dir.fdUsers == 0) {
    CloseCounted(ahead.fds, dir.fd);
  }
}

// One child of `parent` will not be opened from its descriptor again.
void Settle(ReadAhead& ahead, AheadDir& parent) {
  --parent.unopened;
  ReleaseIfDone(ahead, parent);
}

void Publish(ReadAhead& ahead, AheadDir& dir, AheadDir& base,
             AheadOutcome& out) {
  AheadDir& parent = *dir.parent;
  if (out.exhausted) ahead.exhausted = true;
  if (out.parentFd >= 0) {
    // Keep the way down for the siblings still to come.
    if (parent.fd < 0 && parent.unopened > 1) {
      std::swap(parent.fd, out.parentFd);
    }
    CloseCounted(ahead.fds, out.parentFd);
  }
  if (out.state == AheadState::kReady) {
    dir.listing = std::move(out.listing);
    dir.listingCost = ListingCost(*dir.listing);
    dir.fd = out.fd;
    ahead.held += dir.listingCost + dir.childCost;
    AddPending(ahead, dir);
  }
  dir.state = out.state;
  --base.fdUsers;
  ReleaseIfDone(ahead, base);
  Settle(ahead, parent);
  if (ahead.awaited == &dir) ahead.dirDone.notify_one();
}

// Once the budget is full, workers wait until the scan has taken half of it:
// waking them for each listing taken would cost the scan more than it saves.
bool CanClaim(ReadAhead& ahead) {
  if (ahead.held > ahead.claimLimit) ahead.full = true;
  return !ahead.pending.empty() && !ahead.full && !ahead.exhausted;
}

void TakeHeld(ReadAhead& ahead, std::size_t bytes) {
  ahead.held -= bytes;
  if (ahead.full && ahead.held <= ahead.claimLimit / 2) {
    ahead.full = false;
    if (ahead.idle > 0) ahead.workReady.notify_all();
  }
}

// A directory a worker has taken, and the ancestor it opens it from.
struct Claim {
  AheadDir* dir;
  AheadDir* base;
  AheadOutcome out;
};

// Takes the directories needed first, several at a time when there are
// plenty, so the lock is taken less often.
void ClaimSome(ReadAhead& ahead, SoftVector<Claim>& claims) {
  const std::size_t share =
      ahead.pending.size() / static_cast<std::size_t>(ahead.threadLimit);
  const std::size_t want = std::clamp<std::size_t>(share, 1, kMaxClaims);
  while (claims.size() < want && !ahead.pending.empty()) {
    AheadDir& dir = *TakePending(ahead);
    dir.state = AheadState::kReading;
    AheadDir* base = dir.parent;
    while (base->fd < 0 && base->parent != nullptr) base = base->parent;
    if (base->fd < 0) {
      dir.state = AheadState::kDirect;
      Settle(ahead, *dir.parent);
      if (ahead.awaited == &dir) ahead.dirDone.notify_one();
      continue;
    }
    ++base->fdUsers;
    claims.push_back(Claim{&dir, base, AheadOutcome()});
  }
}

// Gives up a directory read ahead whose children there was no memory for.
void GiveUpListing(ReadAhead& ahead, AheadOutcome& out) {
  CloseCounted(ahead.fds, out.fd);
  out.listing.reset();
  out.names = ChildNames();
  out.state = AheadState::kDirect;
  out.exhausted = true;
}

void Work(ReadAhead& ahead) {
  pthread_setname_np(pthread_self(), "read-ahead");
  ReaderScratch scratch;
  SoftVector<Claim> claims;
  try {
    // Host names are at most 255 bytes: names never need more room.
    scratch.hostName.reserve(256);
    claims.reserve(kMaxClaims);
  } catch (const std::bad_alloc&) {
    return;  // one worker fewer
  }
  Lock lock(ahead.mutex);
  for (;;) {
    while (!ahead.stopping && !CanClaim(ahead)) {
      ++ahead.idle;
      ahead.workReady.wait(lock);
      --ahead.idle;
    }
    if (ahead.stopping) return;
    claims.clear();
    ClaimSome(ahead, claims);
    lock.unlock();
    // A worker owns each directory it has claimed (kReading) until it
    // publishes it under the lock; no one else writes it meanwhile.
    for (Claim& claim : claims) {
      AheadDir& dir = *claim.dir;
      claim.out = ReadAheadOf(ahead.rules, ahead.fds, *claim.base, dir, scratch);
      if (claim.out.state != AheadState::kReady) continue;
      dir.dev = claim.out.dev;
      dir.ino = claim.out.ino;
      try {
        dir.childCost = MakeChildren(dir, claim.out.names);
      } catch (const std::bad_alloc&) {
        GiveUpListing(ahead, claim.out);
      }
    }
    lock.lock();
    for (Claim& claim : claims) Publish(ahead, *claim.dir, *claim.base, claim.out);
  }
}

void* WorkThread(void* ahead) {
  Work(*static_cast<ReadAhead*>(ahead));
  return nullptr;
}

// Workers need little stack: their buffers are on the heap.
constexpr std::size_t kWorkerStack = 256 * 1024;

void StartThreads(ReadAhead& ahead) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, kWorkerStack);
  if (ahead.memoryLimited) KeepWorkersInOneArena();
  try {
    ahead.threads.reserve(static_cast<std::size_t>(ahead.threadLimit));
    while (static_cast<int>(ahead.threads.size()) < ahead.threadLimit) {
      pthread_t thread;
      if (pthread_create(&thread, &attr, WorkThread, &ahead) != 0) break;
      ahead.threads.push_back(thread);
    }
  } catch (const std::bad_alloc&) {
    // Fewer threads than asked for; if none, the scan reads everything.
  }
  pthread_attr_destroy(&attr);
}

// Frees a tree without recursion and without taking memory, however deep it
// is: each directory's children go, last first, once their own are gone.
void FreeTree(ReadAhead& ahead, SoftUnique<AheadDir> root) {
  AheadDir* dir = root.get();
  while (dir != nullptr) {
    if (dir->childCount > 0) {
      dir = &dir->children[dir->childCount - 1];
      continue;
    }
    CloseCounted(ahead.fds, dir->fd);
    dir->listing.reset();
    dir->children = SoftVector<AheadDir>();
    dir->childNames = SoftString();
    AheadDir* parent = dir->parent;
    if (parent != nullptr) --parent->childCount;
    dir = parent;
  }
}

void Stop(ReadAhead& ahead) {
  {
    Lock lock(ahead.mutex);
    ahead.stopping = true;
  }
  ahead.workReady.notify_all();
  for (pthread_t thread : ahead.threads) pthread_join(thread, nullptr);
  ahead.threads.clear();
  Lock lock(ahead.mutex);
  FreeTree(ahead, std::move(ahead.root));
  SoftVector<AheadDir*>().swap(ahead.pending);
  ahead.held = 0;
  ahead.full = false;
  ahead.stopping = false;
  ahead.exhausted = false;
  ahead.walking = false;
  SoftVector<AheadDir*>().swap(ahead.path);
  SoftString().swap(ahead.pathText);
  ahead.direct = nullptr;
  ahead.directNames = ChildNames();
  ahead.outstanding = 0;
}

bool SameName(const AheadDir& dir, std::string_view name) {
  return name == std::string_view(dir.name, dir.nameLength);
}

// Moves the scan's place to the directory `path` names, which must be the
// next one a depth-first walk asks for. nullptr if it is not.
AheadDir* Advance(ReadAhead& ahead, const HostPath& path) {
  const std::size_t depth = path.ends.size();
  if (depth > ahead.path.size()) return nullptr;
  // The names above the directory must be those of the directories the scan
  // is inside; names hold no backslash, so comparing the texts compares them
  // name by name.
  const std::size_t above = PrefixLength(path.ends, depth - 1);
  if (above > ahead.pathText.size() ||
      std::memcmp(path.text.data(), ahead.pathText.data(), above) != 0) {
    return nullptr;
  }
  for (std::size_t k = depth; k < ahead.path.size(); ++k) {
    if (ahead.path[k]->scanNext != ahead.path[k]->childCount) return nullptr;
  }
  AheadDir& parent = *ahead.path[depth - 1];
  if (parent.scanNext >= parent.childCount) return nullptr;
  AheadDir& dir = parent.children[parent.scanNext];
  if (!SameName(dir, PathName(path, depth - 1))) return nullptr;

  // The directories left behind are done with, and all they found too.
  while (ahead.path.size() > depth) {
    AheadDir& done = *ahead.path.back();
    ahead.path.pop_back();
    ahead.pathText.resize(ahead.pathText.size() - done.nameLength - 1);
    CloseCounted(ahead.fds, done.fd);
    TakeHeld(ahead, done.childCost);
    done.childCost = 0;
    done.children = SoftVector<AheadDir>();
    done.childNames = SoftString();
    done.childCount = 0;
  }
  ++parent.scanNext;
  ahead.path.push_back(&dir);
  ahead.pathText.append(dir.name, dir.nameLength);
  ahead.pathText += '\\';
  --ahead.outstanding;
  return &dir;
}

void StartWalk(ReadAhead& ahead) {
  if (ahead.root || !ahead.threads.empty()) Stop(ahead);
  const ThreadsSetting setting =
      ParseThreadsSetting(std::getenv(kThreadsVariable));
  if (setting.threads == 1) return;
  ahead.threadLimit =
      setting.threads > 1 ? setting.threads : ReadAheadThreads();
  ahead.decided = setting.threads > 1;
  ahead.timedReads = 0;
  ahead.claimLimit = kDefaultBudget / 2;
  ahead.rules.maxBytes =
      kDefaultBudget / 2 / static_cast<std::size_t>(ahead.threadLimit);
  ahead.fds.limit = ReadAheadDescriptors();
  if (ahead.fds.limit < 2) return;
  ahead.memoryLimited = MemoryIsLimited();
  ahead.sinceMemoryCheck = 0;
  if (ahead.memoryLimited && !RoomForReadAhead()) return;
  ahead.root = MakeSoft<AheadDir>();
  ahead.path.assign(1, ahead.root.get());
  ahead.pathText.clear();
  ahead.direct = ahead.root.get();
  ahead.walking = true;
}

// The directory the scan will ask for after the listing it was just given:
// the first child of the deepest directory it is inside that has one left.
// Reading that one is the scan's own job, so that it never waits for a
// worker that has only just begun on it. `unqueued` is a directory whose
// children are not yet among those waiting for a worker.
void KeepNextForScan(ReadAhead& ahead, const AheadDir* unqueued) {
  for (auto it = ahead.path.rbegin(); it != ahead.path.rend(); ++it) {
    AheadDir& dir = **it;
    if (dir.scanNext >= dir.childCount) continue;
    AheadDir& next = dir.children[dir.scanNext];
    if (next.state != AheadState::kPending) return;
    // Nothing the scan has not reached comes before it, so if it waits for
    // a worker, it is the first one waiting.
    if (&dir != unqueued) {
      if (ahead.pending.empty() || ahead.pending.front() != &next) return;
      TakePending(ahead);
    }
    next.state = AheadState::kDirect;
    Settle(ahead, dir);
    return;
  }
}

}  // namespace

ReadAhead::~ReadAhead() { Stop(*this); }

namespace {

// An address-space limit is looked at again after this many listings, as
// the scan's own memory grows.
constexpr int kListingsPerMemoryCheck = 1024;

AheadAnswer Begin(ReadAhead& ahead, const HostPath& path, int openSearches,
                  SoftUnique<AheadListing>& served) {
  if (path.ends.empty()) {
    StartWalk(ahead);
    return AheadAnswer::kDirect;
  }
  if (!ahead.walking) return AheadAnswer::kDirect;
  if (ahead.memoryLimited && ++ahead.sinceMemoryCheck >= kListingsPerMemoryCheck) {
    ahead.sinceMemoryCheck = 0;
    if (!RoomForReadAhead()) {
      Stop(ahead);
      return AheadAnswer::kDirect;
    }
  }
  Lock lock(ahead.mutex);
  if (ahead.exhausted) {
    lock.unlock();
    Stop(ahead);
    return AheadAnswer::kDirect;
  }
  AheadDir* dir = openSearches == 0 && ahead.direct == nullptr
                      ? Advance(ahead, path)
                      : nullptr;
  if (dir == nullptr) {
    lock.unlock();
    Stop(ahead);
    return AheadAnswer::kDirect;
  }
  if (dir->state == AheadState::kPending) {
    // Needed before any worker reached it: it is the earliest pending one.
    if (ahead.pending.empty() || ahead.pending.front() != dir) {
      lock.unlock();
      Stop(ahead);
      return AheadAnswer::kDirect;
    }
    TakePending(ahead);
    dir->state = AheadState::kDirect;
    Settle(ahead, *dir->parent);
  }
  ahead.awaited = dir;
  while (dir->state == AheadState::kReading) ahead.dirDone.wait(lock);
  ahead.awaited = nullptr;

  if (dir->state == AheadState::kDirect) {
    ahead.direct = dir;
    return AheadAnswer::kDirect;
  }
  AheadAnswer answer = AheadAnswer::kFailed;
  if (dir->state == AheadState::kReady) {
    served = std::move(dir->listing);
    TakeHeld(ahead, dir->listingCost);
    ahead.outstanding += dir->childCount;
    KeepNextForScan(ahead, nullptr);
    answer = AheadAnswer::kServed;
  }
  if (ahead.outstanding == 0) {
    lock.unlock();
    Stop(ahead);
  }
  return answer;
}

}  // namespace

AheadAnswer BeginListing(ReadAhead& ahead, const HostPath& path,
                         int openSearches, SoftUnique<AheadListing>& served) {
  try {
    return Begin(ahead, path, openSearches, served);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
    return AheadAnswer::kDirect;
  }
}

void DirectOpened(ReadAhead& ahead, dev_t dev, ino_t ino) {
  AheadDir* dir = ahead.direct;
  if (dir == nullptr) return;
  dir->dev = dev;
  dir->ino = ino;
  if (dir->parent != nullptr) return;
  // The drive's root decides for the whole walk.
  ahead.rules.rootDev = dev;
  if (!ahead.decided) {
    ahead.decided = JudgeDisk(IsRotationalDevice(dev), {}) ==
                    DiskVerdict::kParallel;
  }
}

bool TimesDirectReads(const ReadAhead& ahead) {
  return ahead.walking && !ahead.decided;
}

void DirectTimed(ReadAhead& ahead, std::int64_t nanoseconds) {
  if (!TimesDirectReads(ahead)) return;
  ahead.readTimes[ahead.timedReads++] = nanoseconds;
  switch (JudgeDisk(true, std::span<const std::int64_t>(ahead.readTimes,
                                                        ahead.timedReads))) {
    case DiskVerdict::kParallel:
      ahead.decided = true;
      break;
    case DiskVerdict::kSequential:
      Stop(ahead);
      break;
    case DiskVerdict::kUndecided:
      break;
  }
}

void DirectEntry(ReadAhead& ahead, const FILEFINDBUF& entry) {
  if (ahead.direct == nullptr ||
      !IsDescendedInto(entry.attrFile, entry.achName)) {
    return;
  }
  try {
    AddChildName(ahead.directNames, entry.achName);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
  }
}

namespace {

void End(ReadAhead& ahead, int fd) {
  AheadDir* dir = ahead.direct;
  if (dir == nullptr) return;
  ahead.direct = nullptr;
  const std::size_t cost = MakeChildren(*dir, ahead.directNames);
  ahead.outstanding += dir->childCount;
  if (ahead.outstanding == 0) {
    Stop(ahead);
    return;
  }
  Lock lock(ahead.mutex);
  dir->childCost = cost;
  ahead.held += cost;
  dir->pinned = dir->parent == nullptr;
  KeepNextForScan(ahead, dir);
  // The workers open the children from a copy of the scan's descriptor.
  if (dir->unopened > 0 && fd >= 0) dir->fd = DupCounted(ahead.fds, fd);
  AddPending(ahead, *dir);
  if (ahead.decided && ahead.threads.empty() && !ahead.pending.empty()) {
    StartThreads(ahead);
  }
}

}  // namespace

void DirectEnded(ReadAhead& ahead, int fd) {
  try {
    End(ahead, fd);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
  }
}

void DirectAbandoned(ReadAhead& ahead) {
  if (ahead.direct != nullptr) Stop(ahead);
}
