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

// What a node costs against the budget while it lives.
constexpr std::size_t kNodeCost = sizeof(AheadDir);

// The heap's order: the parent whose next child the scan needs first is on
// top.
bool NeededLater(const AheadDir* a, const AheadDir* b) {
  return ComesBefore(b, b->madeCount, a, a->madeCount);
}

// Lets workers take `dir`'s children. If there is no memory even for that,
// they are left to the scan.
void Queue(ReadAhead& ahead, AheadDir& dir) {
  const std::uint32_t waiting = dir.childCount - dir.madeCount;
  if (waiting == 0) return;
  try {
    ahead.pending.push_back(&dir);
  } catch (const std::bad_alloc&) {
    ahead.exhausted = true;
    return;
  }
  std::push_heap(ahead.pending.begin(), ahead.pending.end(), NeededLater);
  dir.queued = true;
  ahead.unmade += waiting;
  if (ahead.full) return;
  const int wake = static_cast<int>(
      std::min<std::uint32_t>(waiting, static_cast<std::uint32_t>(ahead.idle)));
  for (int k = 0; k < wake; ++k) ahead.workReady.notify_one();
}

// The top of the heap has just had a child made: it moves down, or out when
// it has none left.
void Requeue(ReadAhead& ahead) {
  std::pop_heap(ahead.pending.begin(), ahead.pending.end(), NeededLater);
  AheadDir& dir = *ahead.pending.back();
  --ahead.unmade;
  if (dir.madeCount < dir.childCount) {
    std::push_heap(ahead.pending.begin(), ahead.pending.end(), NeededLater);
  } else {
    ahead.pending.pop_back();
    dir.queued = false;
  }
}

// Makes the node of `dir`'s next child, for a worker (kReading) or the scan
// (kScan). `dir` must be on top of the heap if it is in it.
AheadDir& MakeChild(ReadAhead& ahead, AheadDir& dir, AheadState state) {
  AheadDir& child = MakeNextChild(dir, state);
  ahead.heldBytes += kNodeCost;
  if (dir.queued) Requeue(ahead);
  return child;
}

void ReleaseIfDone(AheadDir& dir) {
  if (!dir.pinned && dir.unopened == 0 && dir.fdUsers == 0) {
    dir.fd.reset();
  }
}

// One child of `parent` will not be opened from its descriptor again.
void Settle(AheadDir& parent) {
  --parent.unopened;
  ReleaseIfDone(parent);
}

void Publish(ReadAhead& ahead, AheadDir& dir, AheadDir& base,
             AheadOutcome& out) {
  AheadDir& parent = *dir.parent;
  if (out.exhausted) ahead.exhausted = true;
  // Keep the way down for the siblings still to come.
  if (out.parentFd.valid() && !parent.fd.valid() && parent.unopened > 1) {
    parent.fd = std::move(out.parentFd);
  }
  out.parentFd.reset();
  if (out.state == AheadState::kReady) {
    dir.listing = std::move(out.listing);
    dir.listingCost = ListingCost(*dir.listing);
    dir.fd = std::move(out.fd);
    ahead.heldBytes += dir.listingCost;
    Queue(ahead, dir);
  }
  dir.state = out.state;
  --base.fdUsers;
  ReleaseIfDone(base);
  Settle(parent);
  if (ahead.awaited == &dir) ahead.dirDone.notify_one();
}

// Once the budget is full, workers wait until the scan has taken half of it:
// waking them for each listing taken would cost the scan more than it saves.
bool CanClaim(ReadAhead& ahead) {
  if (ahead.heldBytes > ahead.claimLimit) ahead.full = true;
  return !ahead.pending.empty() && !ahead.full && !ahead.exhausted;
}

void TakeHeld(ReadAhead& ahead, std::size_t bytes) {
  ahead.heldBytes -= bytes;
  if (ahead.full && ahead.heldBytes <= ahead.claimLimit / 2) {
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
      ahead.unmade / static_cast<std::size_t>(ahead.threadLimit);
  const std::size_t want = std::clamp<std::size_t>(share, 1, kMaxClaims);
  while (claims.size() < want && !ahead.pending.empty()) {
    AheadDir& parent = *ahead.pending.front();
    AheadDir* base = &parent;
    while (!base->fd.valid() && base->parent != nullptr) base = base->parent;
    if (!base->fd.valid()) {
      // No way down to them: the scan reads these children itself.
      std::pop_heap(ahead.pending.begin(), ahead.pending.end(), NeededLater);
      ahead.pending.pop_back();
      parent.queued = false;
      ahead.unmade -= parent.childCount - parent.madeCount;
      continue;
    }
    AheadDir* dir;
    try {
      dir = &MakeChild(ahead, parent, AheadState::kReading);
    } catch (const std::bad_alloc&) {
      ahead.exhausted = true;
      return;
    }
    ++base->fdUsers;
    claims.push_back(Claim{dir, base, AheadOutcome()});
  }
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
      TakeChildNames(dir, claim.out.names);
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

void FreeTree(ReadAhead& ahead) {
  if (!ahead.root) return;
  FreeBelow(*ahead.root);
  ahead.root.reset();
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
  FreeTree(ahead);
  ahead.unmade = 0;
  SoftVector<AheadDir*>().swap(ahead.pending);
  ahead.heldBytes = 0;
  ahead.full = false;
  ahead.stopping = false;
  ahead.exhausted = false;
  ahead.walking = false;
  SoftVector<AheadDir*>().swap(ahead.path);
  SoftString().swap(ahead.pathText);
  ahead.scanReading = nullptr;
  ahead.scanNames = ChildNames();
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
  // name by name. The names the pattern kept from the one before, which the
  // last step matched, need no second look: on a deep chain that would cost
  // the whole path at every step.
  const std::size_t above = PrefixLength(path.ends, depth - 1);
  const std::size_t matched =
      path.parses == ahead.lastParse + 1
          ? PrefixLength(path.ends, std::min(path.kept, depth - 1))
          : 0;
  if (above > ahead.pathText.size() ||
      std::memcmp(path.text.data() + matched, ahead.pathText.data() + matched,
                  above - matched) != 0) {
    return nullptr;
  }
  for (std::size_t k = depth; k < ahead.path.size(); ++k) {
    if (ahead.path[k]->scanNext != ahead.path[k]->childCount) return nullptr;
  }
  AheadDir& parent = *ahead.path[depth - 1];
  if (parent.scanNext >= parent.childCount) return nullptr;
  const std::string_view name = PathName(path, depth - 1);
  AheadDir* dir = MadeChild(parent, parent.scanNext);
  if (dir == nullptr) {
    // Needed before any worker reached it: the earliest one waiting, if
    // any is.
    if (parent.queued && ahead.pending.front() != &parent) return nullptr;
    if (name != std::string_view(parent.childNames.data() + parent.nextNameAt)) {
      return nullptr;
    }
    dir = &MakeChild(ahead, parent, AheadState::kScan);
    Settle(parent);
  } else if (!SameName(*dir, name)) {
    return nullptr;
  }

  // The directories left behind are done with, and all they found too.
  while (ahead.path.size() > depth) {
    AheadDir& done = *ahead.path.back();
    ahead.path.pop_back();
    ahead.pathText.resize(ahead.pathText.size() - done.nameLength - 1);
    FreeFirstChild(*done.parent);
    TakeHeld(ahead, kNodeCost);
  }
  ++parent.scanNext;
  ahead.lastParse = path.parses;
  ahead.path.push_back(dir);
  ahead.pathText.append(dir->name, dir->nameLength);
  ahead.pathText += '\\';
  --ahead.outstanding;
  return dir;
}

void StartWalk(ReadAhead& ahead, const HostPath& path) {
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
  ahead.lastParse = path.parses;
  ahead.path.assign(1, ahead.root.get());
  ahead.pathText.clear();
  ahead.scanReading = ahead.root.get();
  ahead.walking = true;
}

// The directory the scan will ask for after the listing it was just given:
// the next child of the deepest directory it is inside that has one left.
// Reading that one is the scan's own job, so that it never waits for a
// worker that has only just begun on it.
void KeepNextForScan(ReadAhead& ahead) {
  for (auto it = ahead.path.rbegin(); it != ahead.path.rend(); ++it) {
    AheadDir& dir = **it;
    if (dir.scanNext >= dir.childCount) continue;
    if (dir.madeCount > dir.scanNext) return;  // a worker has it already
    // Nothing the scan has not reached comes before it, so if it waits for
    // a worker, its parent is the first one waiting.
    if (dir.queued && ahead.pending.front() != &dir) return;
    MakeChild(ahead, dir, AheadState::kScan);
    Settle(dir);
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
                  SoftUnique<ServedListing>& served) {
  if (path.ends.empty()) {
    StartWalk(ahead, path);
    return AheadAnswer::kScanReads;
  }
  if (!ahead.walking) return AheadAnswer::kScanReads;
  if (ahead.memoryLimited && ++ahead.sinceMemoryCheck >= kListingsPerMemoryCheck) {
    ahead.sinceMemoryCheck = 0;
    if (!RoomForReadAhead()) {
      Stop(ahead);
      return AheadAnswer::kScanReads;
    }
  }
  Lock lock(ahead.mutex);
  if (ahead.exhausted) {
    lock.unlock();
    Stop(ahead);
    return AheadAnswer::kScanReads;
  }
  AheadDir* dir = openSearches == 0 && ahead.scanReading == nullptr
                      ? Advance(ahead, path)
                      : nullptr;
  if (dir == nullptr) {
    lock.unlock();
    Stop(ahead);
    return AheadAnswer::kScanReads;
  }
  ahead.awaited = dir;
  while (dir->state == AheadState::kReading) ahead.dirDone.wait(lock);
  ahead.awaited = nullptr;

  if (dir->state == AheadState::kScan) {
    ahead.scanReading = dir;
    return AheadAnswer::kScanReads;
  }
  AheadAnswer answer = AheadAnswer::kFailed;
  if (dir->state == AheadState::kReady) {
    served = std::move(dir->listing);
    TakeHeld(ahead, dir->listingCost);
    ahead.outstanding += dir->childCount;
    KeepNextForScan(ahead);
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
                         int openSearches, SoftUnique<ServedListing>& served) {
  try {
    return Begin(ahead, path, openSearches, served);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
    return AheadAnswer::kScanReads;
  }
}

void ScanOpened(ReadAhead& ahead, dev_t dev, ino_t ino, DriveRules& drive) {
  AheadDir* dir = ahead.scanReading;
  if (dir == nullptr) return;
  dir->dev = dev;
  dir->ino = ino;
  if (dir->parent != nullptr) return;
  // The drive's root decides for the whole walk.
  ahead.rules.drive = &drive;
  if (!ahead.decided) {
    ahead.decided = JudgeDisk(IsRotationalDevice(dev), {}) ==
                    DiskVerdict::kParallel;
  }
}

bool TimesScanReads(const ReadAhead& ahead) {
  return ahead.walking && !ahead.decided;
}

void ScanTimed(ReadAhead& ahead, std::int64_t nanoseconds) {
  if (!TimesScanReads(ahead)) return;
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

void ScanEntry(ReadAhead& ahead, const FILEFINDBUF& entry) {
  if (ahead.scanReading == nullptr ||
      !IsDescendedInto(entry.attrFile, entry.achName)) {
    return;
  }
  try {
    AddChildName(ahead.scanNames, entry.achName);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
  }
}

namespace {

void End(ReadAhead& ahead, int fd) {
  AheadDir* dir = ahead.scanReading;
  if (dir == nullptr) return;
  ahead.scanReading = nullptr;
  TakeChildNames(*dir, ahead.scanNames);
  ahead.outstanding += dir->childCount;
  if (ahead.outstanding == 0) {
    Stop(ahead);
    return;
  }
  Lock lock(ahead.mutex);
  dir->pinned = dir->parent == nullptr;
  KeepNextForScan(ahead);
  // The workers open the children from a copy of the scan's descriptor.
  if (dir->unopened > 0 && fd >= 0) dir->fd = DupCounted(ahead.fds, fd);
  Queue(ahead, *dir);
  if (ahead.decided && ahead.threads.empty() && !ahead.pending.empty()) {
    StartThreads(ahead);
  }
}

}  // namespace

void ScanEnded(ReadAhead& ahead, int fd) {
  try {
    End(ahead, fd);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
  }
}

void ScanAbandoned(ReadAhead& ahead) {
  if (ahead.scanReading != nullptr) Stop(ahead);
}
