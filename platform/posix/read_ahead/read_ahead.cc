/*
 * Decides for each listing whether the search is served from memory, reads alone, or reads and
 * reports back. A root listing may start a sweep; each later Begin moves it on by one directory,
 * waits for a read under way, then serves the result or hands out a Report. Through the Report the
 * children found flow back into the sweep, so it must end before the next Begin. Failed
 * allocations and steps out of order lead to Stop.
 */
#include "platform/posix/read_ahead/read_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/descend_rule.h"
#include "platform/posix/read_ahead/in_flight.h"
#include "platform/posix/read_ahead/limits.h"
#include "platform/posix/read_ahead/scan_side.h"
#include "platform/posix/read_ahead/sweep.h"

namespace {

using read_ahead::Sweep;

// An address-space limit is looked at again after this many listings, as
// the scan's own memory grows.
constexpr int kListingsPerMemoryCheck = 1024;

// Under a limit, 1023 calls return false on the count alone; the 1024th asks RoomForReadAhead and
// restarts the count.
bool MemoryRunsShort(Sweep& sweep) {
  read_ahead::ScanSide& scan = sweep.scan;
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
  const bool stopped = sweep_ != nullptr;
  sweep_.reset();
  return stopped;
}

void ReadAhead::StartSweep(const PathStep& root) {
  // The old sweep goes first, so what it held is given back before the limits are measured. Each
  // early return then leaves `sweep_` null, and Begin answers kScanReads.
  Stop();
  const ThreadsSetting setting = setting_;
  if (setting.threads == 1) return;
  const int descriptors = ReadAheadDescriptors();
  if (descriptors < 2) return;
  const bool memoryLimited = MemoryIsLimited();
  if (memoryLimited && !RoomForReadAhead()) return;
  // A setting fixes the number of workers; the automatic choice starts with
  // one per CPU and grows where reads wait (in_flight.h).
  const int first = setting.threads > 1 ? setting.threads : ReadAheadThreads();
  const int most = setting.threads > 1 ? setting.threads
                                       : std::max(first, kMostReadsInFlight);
  sweep_ = MakeSoft<Sweep>(most, first, chain_);
  Sweep& sweep = *sweep_;
  sweep.descent = descent_;
  sweep.fds.limit = descriptors;
  sweep.maxListing = static_cast<std::size_t>(sweep.budget.FirstShare());
  sweep.scan.memoryLimited = memoryLimited;
  // Makes the root the directory being read, without which Reporting() would be false and Begin
  // would hand out no report.
  read_ahead::StartScan(sweep, root);
}

bool ReadAhead::Reporting() const {
  return sweep_ != nullptr && sweep_->scan.reading != nullptr;
}

ReadAhead::Answer ReadAhead::Reports(Report& report) {
  read_ahead::ScanReadBegins(*sweep_);
  // The number rises before the assignment abandons what `report` held, so a stale report there is
  // no longer heard and cannot stop this sweep.
  report = Report(*this, ++readings_);
  return Answer::kScanReports;
}

ReadAhead::Answer ReadAhead::Begin(const PathStep& step, int openSearches,
                                   ServedListing& served, Report& report) {
  try {
    if (step.depth == 0) {
      StartSweep(step);
      return Reporting() ? Reports(report) : Answer::kScanReads;
    }
    if (sweep_ == nullptr) return Answer::kScanReads;
    Sweep& sweep = *sweep_;
    read_ahead::Dir* dir = nullptr;
    if (openSearches == 0 && sweep.scan.reading == nullptr &&
        !sweep.giveWay.load(std::memory_order_relaxed) &&
        !MemoryRunsShort(sweep)) {
      // The plain load spares the shared flag a write on most listings; the exchange takes the
      // request once.
      if (sweep.wantThreads.load(std::memory_order_relaxed) &&
          sweep.wantThreads.exchange(false, std::memory_order_relaxed)) {
        // Doubling: workers with work to spare and no one idle to take it.
        read_ahead::GrowThreads(sweep, std::max(1, sweep.pool.Started()));
      }
      read_ahead::JudgeInFlight(sweep);
      dir = read_ahead::Advance(sweep, step);
    }
    if (dir == nullptr) {
      Stop();
      return Answer::kScanReads;
    }
    const std::uint32_t state = read_ahead::AwaitRead(sweep, *dir);
    if (state == read_ahead::kScan) {
      sweep.scan.reading = dir;
      return Reports(report);
    }
    Answer answer = Answer::kFailed;
    if (state == read_ahead::kReady) {
      read_ahead::Serve(sweep, *dir, served);
      answer = Answer::kServed;
    }
    // Must precede the test for zero: Advance has already counted this directory off, so a last
    // one with 3 children goes from 1 to 0 and here to 3.
    read_ahead::Reached(sweep, *dir);
    if (sweep.scan.outstanding == 0) Stop();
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

// True also guarantees that `sweep_` and `scan.reading` are set, which the callers dereference
// unchecked.
bool ReadAhead::Report::Heard() const {
  return ahead_ != nullptr && ahead_->readings_ == reading_ &&
         ahead_->Reporting();
}

void ReadAhead::Report::Abandon() {
  if (Heard()) ahead_->Stop();
  ahead_ = nullptr;
}

void ReadAhead::Report::Opened(dev_t dev, ino_t ino, const DriveRules& drive) {
  if (Heard()) read_ahead::ScanOpened(*ahead_->sweep_, dev, ino, drive);
}

void ReadAhead::Report::Entry(const FILEFINDBUF& entry) {
  if (!Heard()) return;
  Sweep& sweep = *ahead_->sweep_;
  // Only children the scan will ask for may be recorded: Advance refuses a step that leaves one
  // behind.
  if (!IsDescendedInto(entry.attrFile, entry.achName, sweep.descent.all) ||
      !ListsBelow(sweep.descent, sweep.scan.reading->depth)) {
    return;
  }
  try {
    read_ahead::ScanFound(sweep, entry.achName);
  } catch (const std::bad_alloc&) {
    ahead_->Stop();
  }
}

void ReadAhead::Report::Ended(int fd) {
  if (Heard()) {
    ReadAhead& ahead = *ahead_;
    try {
      read_ahead::ScanFinished(*ahead.sweep_, fd);
      if (ahead.sweep_->scan.outstanding == 0) ahead.Stop();
    } catch (const std::bad_alloc&) {
      ahead.Stop();
    }
  }
  // Cleared so that the destructor does not take a finished listing for one given up.
  ahead_ = nullptr;
}
