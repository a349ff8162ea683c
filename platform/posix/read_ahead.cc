#include "platform/posix/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/descend_rule.h"
#include "platform/posix/ahead_limits.h"
#include "platform/posix/ahead_reader.h"
#include "platform/posix/worker_pool.h"
#include "platform/threads_setting.h"

namespace ahead_impl {

// One walk of the drive, from its root listing to its end or to the scan's
// straying from it: the directories read-ahead knows of and all it holds for
// them. Ending the walk is destroying this, once the workers are joined.
struct Walk {
  // Owned by the scan's thread.
  SoftVector<AheadDir*> path;  // the directories the scan is inside
  SoftString pathText;         // their names below the root, as in HostPath
  std::uint64_t lastParse = 0;  // HostPath::parses when pathText was matched
  AheadDir* scanReading = nullptr;  // being read by the scan itself
  ChildNames scanNames;  // its subdirectories, as they come
  std::int64_t outstanding = 0;  // found, not yet asked for
  bool decided = false;          // the disk suits parallel reads
  std::int64_t readTimes[kTimedReads] = {};
  int timedReads = 0;
  bool memoryLimited = false;  // under an address-space limit
  int sinceMemoryCheck = 0;

  // Shared with the workers, under the state's mutex.
  SoftUnique<AheadDir> root;
  // Directories with children no worker has taken yet, a heap with the
  // parent of the earliest needed one on top.
  SoftVector<AheadDir*> pending;
  std::size_t unmade = 0;     // children waiting in `pending`
  std::size_t heldBytes = 0;  // of listings and nodes held
  bool full = false;          // held reached the budget; workers rest
  AheadDir* awaited = nullptr;
  bool exhausted = false;     // memory ran out: read-ahead gives way

  // Set as the walk starts, before any worker runs.
  int threadLimit = 0;
  std::size_t claimLimit = 0;  // workers start a directory only below this
  ReadRules rules;

  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  // Frees the tree without recursion, however deep it is.
  ~Walk() {
    if (root) FreeBelow(*root);
  }
};

struct ReadAheadState {
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable dirDone;
  int idle = 0;           // workers waiting for work, under `mutex`
  bool stopping = false;  // under `mutex`
  SoftUnique<Walk> walk;  // the walk followed, if any
  WorkerPool workers;
  DescriptorBudget fds;

  ReadAheadState() = default;
  ReadAheadState(const ReadAheadState&) = delete;
  ReadAheadState& operator=(const ReadAheadState&) = delete;
  ~ReadAheadState();
};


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
void Queue(ReadAheadState& ahead, AheadDir& dir) {
  const std::uint32_t waiting = dir.childCount - dir.madeCount;
  if (waiting == 0) return;
  try {
    ahead.walk->pending.push_back(&dir);
  } catch (const std::bad_alloc&) {
    ahead.walk->exhausted = true;
    return;
  }
  std::push_heap(ahead.walk->pending.begin(), ahead.walk->pending.end(), NeededLater);
  dir.queued = true;
  ahead.walk->unmade += waiting;
  if (ahead.walk->full) return;
  const int wake = static_cast<int>(
      std::min<std::uint32_t>(waiting, static_cast<std::uint32_t>(ahead.idle)));
  for (int k = 0; k < wake; ++k) ahead.workReady.notify_one();
}

// The top of the heap has just had a child made: it moves down, or out when
// it has none left.
void Requeue(ReadAheadState& ahead) {
  std::pop_heap(ahead.walk->pending.begin(), ahead.walk->pending.end(), NeededLater);
  AheadDir& dir = *ahead.walk->pending.back();
  --ahead.walk->unmade;
  if (dir.madeCount < dir.childCount) {
    std::push_heap(ahead.walk->pending.begin(), ahead.walk->pending.end(), NeededLater);
  } else {
    ahead.walk->pending.pop_back();
    dir.queued = false;
  }
}

// Makes the node of `dir`'s next child, for a worker (kReading) or the scan
// (kScan). `dir` must be on top of the heap if it is in it.
AheadDir& MakeChild(ReadAheadState& ahead, AheadDir& dir, AheadState state) {
  AheadDir& child = MakeNextChild(dir, state);
  ahead.walk->heldBytes += kNodeCost;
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

void Publish(ReadAheadState& ahead, AheadDir& dir, AheadDir& base,
             AheadOutcome& out) {
  AheadDir& parent = *dir.parent;
  if (out.exhausted) ahead.walk->exhausted = true;
  // Keep the way down for the siblings still to come.
  if (out.parentFd.valid() && !parent.fd.valid() && parent.unopened > 1) {
    parent.fd = std::move(out.parentFd);
  }
  out.parentFd.reset();
  if (out.state == AheadState::kReady) {
    dir.listing = std::move(out.listing);
    dir.listingCost = ListingCost(*dir.listing);
    dir.fd = std::move(out.fd);
    ahead.walk->heldBytes += dir.listingCost;
    Queue(ahead, dir);
  }
  dir.state = out.state;
  --base.fdUsers;
  ReleaseIfDone(base);
  Settle(parent);
  if (ahead.walk->awaited == &dir) ahead.dirDone.notify_one();
}

// Once the budget is full, workers wait until the scan has taken half of it:
// waking them for each listing taken would cost the scan more than it saves.
bool CanClaim(ReadAheadState& ahead) {
  if (ahead.walk->heldBytes > ahead.walk->claimLimit) ahead.walk->full = true;
  return !ahead.walk->pending.empty() && !ahead.walk->full && !ahead.walk->exhausted;
}

void TakeHeld(ReadAheadState& ahead, std::size_t bytes) {
  ahead.walk->heldBytes -= bytes;
  if (ahead.walk->full && ahead.walk->heldBytes <= ahead.walk->claimLimit / 2) {
    ahead.walk->full = false;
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
void ClaimSome(ReadAheadState& ahead, SoftVector<Claim>& claims) {
  const std::size_t share =
      ahead.walk->unmade / static_cast<std::size_t>(ahead.walk->threadLimit);
  const std::size_t want = std::clamp<std::size_t>(share, 1, kMaxClaims);
  while (claims.size() < want && !ahead.walk->pending.empty()) {
    AheadDir& parent = *ahead.walk->pending.front();
    AheadDir* base = &parent;
    while (!base->fd.valid() && base->parent != nullptr) base = base->parent;
    if (!base->fd.valid()) {
      // No way down to them: the scan reads these children itself.
      std::pop_heap(ahead.walk->pending.begin(), ahead.walk->pending.end(), NeededLater);
      ahead.walk->pending.pop_back();
      parent.queued = false;
      ahead.walk->unmade -= parent.childCount - parent.madeCount;
      continue;
    }
    AheadDir* dir;
    try {
      dir = &MakeChild(ahead, parent, AheadState::kReading);
    } catch (const std::bad_alloc&) {
      ahead.walk->exhausted = true;
      return;
    }
    ++base->fdUsers;
    claims.push_back(Claim{dir, base, AheadOutcome()});
  }
}

void Work(ReadAheadState& ahead) {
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
      claim.out = ReadAheadOf(ahead.walk->rules, ahead.fds, *claim.base, dir, scratch);
      if (claim.out.state != AheadState::kReady) continue;
      dir.dev = claim.out.dev;
      dir.ino = claim.out.ino;
      TakeChildNames(dir, claim.out.names);
    }
    lock.lock();
    for (Claim& claim : claims) Publish(ahead, *claim.dir, *claim.base, claim.out);
  }
}

void WorkOn(void* ahead) { Work(*static_cast<ReadAheadState*>(ahead)); }

void StartThreads(ReadAheadState& ahead) {
  if (ahead.walk->memoryLimited) KeepWorkersInOneArena();
  ahead.workers.Start(ahead.walk->threadLimit, WorkOn, &ahead);
}

void Stop(ReadAheadState& ahead) {
  {
    Lock lock(ahead.mutex);
    ahead.stopping = true;
  }
  ahead.workReady.notify_all();
  ahead.workers.Join();
  Lock lock(ahead.mutex);
  ahead.walk.reset();
  ahead.stopping = false;
}

bool SameName(const AheadDir& dir, std::string_view name) {
  return name == std::string_view(dir.name, dir.nameLength);
}

// Moves the scan's place to the directory `path` names, which must be the
// next one a depth-first walk asks for. nullptr if it is not.
AheadDir* Advance(ReadAheadState& ahead, const HostPath& path) {
  const std::size_t depth = path.ends.size();
  if (depth > ahead.walk->path.size()) return nullptr;
  // The names above the directory must be those of the directories the scan
  // is inside; names hold no backslash, so comparing the texts compares them
  // name by name. The names the pattern kept from the one before, which the
  // last step matched, need no second look: on a deep chain that would cost
  // the whole path at every step.
  const std::size_t above = PrefixLength(path.ends, depth - 1);
  const std::size_t matched =
      path.parses == ahead.walk->lastParse + 1
          ? PrefixLength(path.ends, std::min(path.kept, depth - 1))
          : 0;
  if (above > ahead.walk->pathText.size() ||
      std::memcmp(path.text.data() + matched, ahead.walk->pathText.data() + matched,
                  above - matched) != 0) {
    return nullptr;
  }
  for (std::size_t k = depth; k < ahead.walk->path.size(); ++k) {
    if (ahead.walk->path[k]->scanNext != ahead.walk->path[k]->childCount) return nullptr;
  }
  AheadDir& parent = *ahead.walk->path[depth - 1];
  if (parent.scanNext >= parent.childCount) return nullptr;
  const std::string_view name = PathName(path, depth - 1);
  AheadDir* dir = MadeChild(parent, parent.scanNext);
  if (dir == nullptr) {
    // Needed before any worker reached it: the earliest one waiting, if
    // any is.
    if (parent.queued && ahead.walk->pending.front() != &parent) return nullptr;
    if (name != std::string_view(parent.childNames.data() + parent.nextNameAt)) {
      return nullptr;
    }
    dir = &MakeChild(ahead, parent, AheadState::kScan);
    Settle(parent);
  } else if (!SameName(*dir, name)) {
    return nullptr;
  }

  // The directories left behind are done with, and all they found too.
  while (ahead.walk->path.size() > depth) {
    AheadDir& done = *ahead.walk->path.back();
    ahead.walk->path.pop_back();
    ahead.walk->pathText.resize(ahead.walk->pathText.size() - done.nameLength - 1);
    FreeFirstChild(*done.parent);
    TakeHeld(ahead, kNodeCost);
  }
  ++parent.scanNext;
  ahead.walk->lastParse = path.parses;
  ahead.walk->path.push_back(dir);
  ahead.walk->pathText.append(dir->name, dir->nameLength);
  ahead.walk->pathText += '\\';
  --ahead.walk->outstanding;
  return dir;
}

void StartWalk(ReadAheadState& ahead, const HostPath& path) {
  if (ahead.walk || !ahead.workers.Empty()) Stop(ahead);
  const ThreadsSetting setting =
      ParseThreadsSetting(std::getenv(kThreadsVariable));
  if (setting.threads == 1) return;
  ahead.fds.limit = ReadAheadDescriptors();
  if (ahead.fds.limit < 2) return;
  const bool memoryLimited = MemoryIsLimited();
  if (memoryLimited && !RoomForReadAhead()) return;
  SoftUnique<Walk> walk = MakeSoft<Walk>();
  walk->threadLimit =
      setting.threads > 1 ? setting.threads : ReadAheadThreads();
  walk->decided = setting.threads > 1;
  walk->claimLimit = kDefaultBudget / 2;
  walk->rules.maxBytes =
      kDefaultBudget / 2 / static_cast<std::size_t>(walk->threadLimit);
  walk->memoryLimited = memoryLimited;
  walk->root = MakeSoft<AheadDir>();
  walk->lastParse = path.parses;
  walk->path.assign(1, walk->root.get());
  walk->scanReading = walk->root.get();
  ahead.walk = std::move(walk);
}

// The directory the scan will ask for after the listing it was just given:
// the next child of the deepest directory it is inside that has one left.
// Reading that one is the scan's own job, so that it never waits for a
// worker that has only just begun on it.
void KeepNextForScan(ReadAheadState& ahead) {
  for (auto it = ahead.walk->path.rbegin(); it != ahead.walk->path.rend(); ++it) {
    AheadDir& dir = **it;
    if (dir.scanNext >= dir.childCount) continue;
    if (dir.madeCount > dir.scanNext) return;  // a worker has it already
    // Nothing the scan has not reached comes before it, so if it waits for
    // a worker, its parent is the first one waiting.
    if (dir.queued && ahead.walk->pending.front() != &dir) return;
    MakeChild(ahead, dir, AheadState::kScan);
    Settle(dir);
    return;
  }
}

}  // namespace

ReadAheadState::~ReadAheadState() { Stop(*this); }

namespace {

// An address-space limit is looked at again after this many listings, as
// the scan's own memory grows.
constexpr int kListingsPerMemoryCheck = 1024;

AheadAnswer Begin(ReadAheadState& ahead, const HostPath& path, int openSearches,
                  SoftUnique<ServedListing>& served) {
  if (path.ends.empty()) {
    StartWalk(ahead, path);
    return AheadAnswer::kScanReads;
  }
  if (!ahead.walk) return AheadAnswer::kScanReads;
  if (ahead.walk->memoryLimited && ++ahead.walk->sinceMemoryCheck >= kListingsPerMemoryCheck) {
    ahead.walk->sinceMemoryCheck = 0;
    if (!RoomForReadAhead()) {
      Stop(ahead);
      return AheadAnswer::kScanReads;
    }
  }
  Lock lock(ahead.mutex);
  if (ahead.walk->exhausted) {
    lock.unlock();
    Stop(ahead);
    return AheadAnswer::kScanReads;
  }
  AheadDir* dir = openSearches == 0 && ahead.walk->scanReading == nullptr
                      ? Advance(ahead, path)
                      : nullptr;
  if (dir == nullptr) {
    lock.unlock();
    Stop(ahead);
    return AheadAnswer::kScanReads;
  }
  ahead.walk->awaited = dir;
  while (dir->state == AheadState::kReading) ahead.dirDone.wait(lock);
  ahead.walk->awaited = nullptr;

  if (dir->state == AheadState::kScan) {
    ahead.walk->scanReading = dir;
    return AheadAnswer::kScanReads;
  }
  AheadAnswer answer = AheadAnswer::kFailed;
  if (dir->state == AheadState::kReady) {
    served = std::move(dir->listing);
    TakeHeld(ahead, dir->listingCost);
    ahead.walk->outstanding += dir->childCount;
    KeepNextForScan(ahead);
    answer = AheadAnswer::kServed;
  }
  if (ahead.walk->outstanding == 0) {
    lock.unlock();
    Stop(ahead);
  }
  return answer;
}

}  // namespace

AheadAnswer BeginListing(ReadAheadState& ahead, const HostPath& path,
                         int openSearches, SoftUnique<ServedListing>& served) {
  try {
    return Begin(ahead, path, openSearches, served);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
    return AheadAnswer::kScanReads;
  }
}

void ScanOpened(ReadAheadState& ahead, dev_t dev, ino_t ino, DriveRules& drive) {
  AheadDir* dir = ahead.walk ? ahead.walk->scanReading : nullptr;
  if (dir == nullptr) return;
  dir->dev = dev;
  dir->ino = ino;
  if (dir->parent != nullptr) return;
  // The drive's root decides for the whole walk.
  ahead.walk->rules.drive = &drive;
  if (!ahead.walk->decided) {
    ahead.walk->decided = JudgeDisk(IsRotationalDevice(dev), {}) ==
                    DiskVerdict::kParallel;
  }
}

bool TimesScanReads(const ReadAheadState& ahead) {
  return ahead.walk && !ahead.walk->decided;
}

void ScanTimed(ReadAheadState& ahead, std::int64_t nanoseconds) {
  if (!TimesScanReads(ahead)) return;
  ahead.walk->readTimes[ahead.walk->timedReads++] = nanoseconds;
  switch (JudgeDisk(true, std::span<const std::int64_t>(ahead.walk->readTimes,
                                                        ahead.walk->timedReads))) {
    case DiskVerdict::kParallel:
      ahead.walk->decided = true;
      break;
    case DiskVerdict::kSequential:
      Stop(ahead);
      break;
    case DiskVerdict::kUndecided:
      break;
  }
}

void ScanEntry(ReadAheadState& ahead, const FILEFINDBUF& entry) {
  if (!ahead.walk || ahead.walk->scanReading == nullptr ||
      !IsDescendedInto(entry.attrFile, entry.achName)) {
    return;
  }
  try {
    AddChildName(ahead.walk->scanNames, entry.achName);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
  }
}

namespace {

void End(ReadAheadState& ahead, int fd) {
  AheadDir* dir = ahead.walk ? ahead.walk->scanReading : nullptr;
  if (dir == nullptr) return;
  ahead.walk->scanReading = nullptr;
  TakeChildNames(*dir, ahead.walk->scanNames);
  ahead.walk->outstanding += dir->childCount;
  if (ahead.walk->outstanding == 0) {
    Stop(ahead);
    return;
  }
  Lock lock(ahead.mutex);
  dir->pinned = dir->parent == nullptr;
  KeepNextForScan(ahead);
  // The workers open the children from a copy of the scan's descriptor.
  if (dir->unopened > 0 && fd >= 0) dir->fd = DupCounted(ahead.fds, fd);
  Queue(ahead, *dir);
  if (ahead.walk->decided && ahead.workers.Empty() && !ahead.walk->pending.empty()) {
    StartThreads(ahead);
  }
}

}  // namespace

void ScanEnded(ReadAheadState& ahead, int fd) {
  try {
    End(ahead, fd);
  } catch (const std::bad_alloc&) {
    Stop(ahead);
  }
}

void ScanAbandoned(ReadAheadState& ahead) {
  if (ahead.walk && ahead.walk->scanReading != nullptr) Stop(ahead);
}

}  // namespace ahead_impl

ReadAhead::ReadAhead() = default;
ReadAhead::~ReadAhead() = default;

Begun ReadAhead::BeginListing(const HostPath& path, int openSearches) {
  Begun begun;
  if (!state_) {
    // Only a walk's start can use it; without memory for it, the scan reads.
    if (!path.ends.empty()) return begun;
    try {
      state_ = MakeSoft<ahead_impl::ReadAheadState>();
    } catch (const std::bad_alloc&) {
      return begun;
    }
  }
  begun.answer =
      ahead_impl::BeginListing(*state_, path, openSearches, begun.served);
  if (begun.answer == AheadAnswer::kScanReads && FollowsScanRead()) {
    begun.read = ScanRead(this);
  }
  return begun;
}

ScanRead& ScanRead::operator=(ScanRead&& other) noexcept {
  if (this != &other) {
    if (ahead_ != nullptr) ahead_->ScanAbandoned();
    ahead_ = other.ahead_;
    other.ahead_ = nullptr;
  }
  return *this;
}

ScanRead::~ScanRead() {
  if (ahead_ != nullptr) ahead_->ScanAbandoned();
}

void ScanRead::Opened(dev_t dev, ino_t ino, DriveRules& drive) {
  if (ahead_ != nullptr) ahead_->ScanOpened(dev, ino, drive);
}

void ScanRead::Entry(const FILEFINDBUF& entry) {
  if (ahead_ != nullptr && ahead_->FollowsScanRead()) ahead_->ScanEntry(entry);
}

void ScanRead::Ended(int fd) {
  if (ahead_ == nullptr) return;
  ahead_->ScanEnded(fd);
  ahead_ = nullptr;
}

void ReadAhead::ScanOpened(dev_t dev, ino_t ino, DriveRules& drive) {
  if (state_) ahead_impl::ScanOpened(*state_, dev, ino, drive);
}

bool ReadAhead::FollowsScanRead() const {
  return state_ && state_->walk && state_->walk->scanReading != nullptr;
}

void ReadAhead::ScanEntry(const FILEFINDBUF& entry) {
  if (state_) ahead_impl::ScanEntry(*state_, entry);
}

void ReadAhead::ScanEnded(int fd) {
  if (state_) ahead_impl::ScanEnded(*state_, fd);
}

void ReadAhead::ScanAbandoned() {
  if (state_) ahead_impl::ScanAbandoned(*state_);
}

bool ReadAhead::TimesScanReads() const {
  return state_ && ahead_impl::TimesScanReads(*state_);
}

void ReadAhead::ScanTimed(std::int64_t nanoseconds) {
  if (state_) ahead_impl::ScanTimed(*state_, nanoseconds);
}
