#include "platform/posix/read_ahead/read_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/descend_rule.h"
#include "platform/posix/read_ahead/limits.h"
#include "platform/posix/read_ahead/scan_side.h"
#include "platform/posix/read_ahead/walk.h"

namespace {

using read_ahead::Walk;

// An address-space limit is looked at again after this many listings, as
// the scan's own memory grows.
constexpr int kListingsPerMemoryCheck = 1024;

bool MemoryRunsShort(Walk& walk) {
  read_ahead::ScanSide& scan = walk.scan;
  if (!scan.memoryLimited ||
      ++scan.sinceMemoryCheck < kListingsPerMemoryCheck) {
    return false;
  }
  scan.sinceMemoryCheck = 0;
  return !RoomForReadAhead();
}

}  // namespace

ReadAhead::ReadAhead(const DirChain& chain) : chain_(chain) {}
ReadAhead::~ReadAhead() = default;

bool ReadAhead::Stop() {
  const bool stopped = walk_ != nullptr;
  walk_.reset();
  return stopped;
}

void ReadAhead::StartWalk(const PathStep& root) {
  Stop();
  const ThreadsSetting setting = setting_;
  if (setting.threads == 1) return;
  const int descriptors = ReadAheadDescriptors();
  if (descriptors < 2) return;
  const bool memoryLimited = MemoryIsLimited();
  if (memoryLimited && !RoomForReadAhead()) return;
  const int threads =
      setting.threads > 1 ? setting.threads : ReadAheadThreads();
  walk_ = MakeSoft<Walk>(threads, chain_);
  Walk& walk = *walk_;
  walk.fds.limit = descriptors;
  walk.maxListing = static_cast<std::size_t>(walk.budget.FirstShare());
  walk.scan.memoryLimited = memoryLimited;
  read_ahead::StartScan(walk, root);
}

bool ReadAhead::Reporting() const {
  return walk_ != nullptr && walk_->scan.reading != nullptr;
}

ReadAhead::Answer ReadAhead::Reports(Report& report) {
  report = Report(*this, ++readings_);
  return Answer::kScanReports;
}

ReadAhead::Answer ReadAhead::Begin(const PathStep& step, int openSearches,
                                   ServedListing& served, Report& report) {
  try {
    if (step.depth == 0) {
      StartWalk(step);
      return Reporting() ? Reports(report) : Answer::kScanReads;
    }
    if (walk_ == nullptr) return Answer::kScanReads;
    Walk& walk = *walk_;
    read_ahead::Dir* dir = nullptr;
    if (openSearches == 0 && walk.scan.reading == nullptr &&
        !walk.giveWay.load(std::memory_order_relaxed) &&
        !MemoryRunsShort(walk)) {
      if (walk.wantThreads.load(std::memory_order_relaxed) &&
          walk.wantThreads.exchange(false, std::memory_order_relaxed)) {
        // Doubling: workers with work to spare and no one idle to take it.
        read_ahead::GrowThreads(walk, std::max(1, walk.pool.Started()));
      }
      dir = read_ahead::Advance(walk, step);
    }
    if (dir == nullptr) {
      Stop();
      return Answer::kScanReads;
    }
    const std::uint32_t state = read_ahead::AwaitRead(walk, *dir);
    if (state == read_ahead::kScan) {
      walk.scan.reading = dir;
      return Reports(report);
    }
    Answer answer = Answer::kFailed;
    if (state == read_ahead::kReady) {
      read_ahead::Serve(walk, *dir, served);
      answer = Answer::kServed;
    }
    read_ahead::Reached(walk, *dir);
    if (walk.scan.outstanding == 0) Stop();
    return answer;
  } catch (const std::bad_alloc&) {
    Stop();
    return Answer::kScanReads;
  }
}

ReadAhead::Report::Report(Report&& other) noexcept
    : ahead_(std::exchange(other.ahead_, nullptr)), reading_(other.reading_) {}

ReadAhead::Report& ReadAhead::Report::operator=(Report&& other) noexcept {
  if (this != &other) {
    Abandon();
    ahead_ = std::exchange(other.ahead_, nullptr);
    reading_ = other.reading_;
  }
  return *this;
}

ReadAhead::Report::~Report() { Abandon(); }

bool ReadAhead::Report::Heard() const {
  return ahead_ != nullptr && ahead_->readings_ == reading_ &&
         ahead_->Reporting();
}

void ReadAhead::Report::Abandon() {
  if (Heard()) ahead_->Stop();
  ahead_ = nullptr;
}

void ReadAhead::Report::Opened(dev_t dev, ino_t ino, const DriveRules& drive) {
  if (Heard()) read_ahead::ScanOpened(*ahead_->walk_, dev, ino, drive);
}

void ReadAhead::Report::Entry(const FILEFINDBUF& entry) {
  if (!Heard() || !IsDescendedInto(entry.attrFile, entry.achName)) return;
  try {
    read_ahead::ScanFound(*ahead_->walk_, entry.achName);
  } catch (const std::bad_alloc&) {
    ahead_->Stop();
  }
}

void ReadAhead::Report::Ended(int fd) {
  if (Heard()) {
    ReadAhead& ahead = *ahead_;
    try {
      read_ahead::ScanFinished(*ahead.walk_, fd);
      if (ahead.walk_->scan.outstanding == 0) ahead.Stop();
    } catch (const std::bad_alloc&) {
      ahead.Stop();
    }
  }
  ahead_ = nullptr;
}
