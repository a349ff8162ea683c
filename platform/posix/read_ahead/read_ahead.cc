#include "platform/posix/read_ahead/read_ahead.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/descend_rule.h"
#include "platform/posix/read_ahead/limits.h"
#include "platform/posix/read_ahead/scan_side.h"
#include "platform/posix/read_ahead/walk.h"
#include "platform/threads_setting.h"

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

ReadAhead::ReadAhead(read_ahead::LevelDescriptors levels) : levels_(levels) {}
ReadAhead::~ReadAhead() = default;

bool ReadAhead::Stop() {
  const bool stopped = walk_ != nullptr;
  walk_.reset();
  return stopped;
}

void ReadAhead::StartWalk(const PathStep& root) {
  Stop();
  const ThreadsSetting setting =
      ParseThreadsSetting(std::getenv(kThreadsVariable));
  if (setting.threads == 1) return;
  const int descriptors = ReadAheadDescriptors();
  if (descriptors < 2) return;
  const bool memoryLimited = MemoryIsLimited();
  if (memoryLimited && !RoomForReadAhead()) return;
  const int threads =
      setting.threads > 1 ? setting.threads : ReadAheadThreads();
  walk_ = MakeSoft<Walk>(threads, levels_);
  Walk& walk = *walk_;
  walk.fds.limit = descriptors;
  walk.maxListing = static_cast<std::size_t>(walk.budget.FirstShare());
  walk.scan.memoryLimited = memoryLimited;
  read_ahead::StartScan(walk, root);
}

bool ReadAhead::Reporting() const {
  return walk_ != nullptr && walk_->scan.reading != nullptr;
}

ReadAhead::Answer ReadAhead::Begin(const PathStep& step, int openSearches,
                                   ServedListing& served) {
  try {
    if (step.depth == 0) {
      StartWalk(step);
      return Reporting() ? Answer::kScanReports : Answer::kScanReads;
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
      return Answer::kScanReports;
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

void ReadAhead::Opened(dev_t dev, ino_t ino, const DriveRules& drive) {
  if (Reporting()) read_ahead::ScanOpened(*walk_, dev, ino, drive);
}

void ReadAhead::Entry(const FILEFINDBUF& entry) {
  if (!Reporting() || !IsDescendedInto(entry.attrFile, entry.achName)) return;
  try {
    read_ahead::ScanFound(*walk_, entry.achName);
  } catch (const std::bad_alloc&) {
    Stop();
  }
}

void ReadAhead::Ended(int fd) {
  if (!Reporting()) return;
  try {
    read_ahead::ScanFinished(*walk_, fd);
    if (walk_->scan.outstanding == 0) Stop();
  } catch (const std::bad_alloc&) {
    Stop();
  }
}

void ReadAhead::Abandoned() {
  if (Reporting()) Stop();
}
