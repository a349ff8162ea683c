#include "platform/posix/read_ahead/in_flight.h"

#include <algorithm>

#include "platform/posix/read_ahead/scan_side.h"
#include "platform/posix/read_ahead/sweep.h"

namespace read_ahead {

namespace {

// A look covers at least this long, and two slow reads' time: the reads
// that end in it tell how busy the workers were.
constexpr std::int64_t kLeastWindow = 1'000'000;

// The clock is read at one call in so many (the scan calls at each
// listing), until reads are seen to wait: then a call costs nothing beside
// a round trip, and a look as soon as the window is over starts the next
// workers sooner.
constexpr std::uint32_t kCallsPerLook = 8;

// Where reads wait, the number allowed grows by this much at a time: each
// growth takes a look's window, two reads' time, to judge.
constexpr int kGrowth = 4;

// A growth pays when the directories read each second rise by this much.
constexpr double kGrowthThatPays = 1.15;

}  // namespace

void StartInFlight(Sweep& sweep) {
  ScanSide::InFlight& flight = sweep.scan.inFlight;
  flight.since = Nanoseconds(CLOCK_MONOTONIC);
  flight.at = ReadsSoFar(sweep.workers);
}

void JudgeInFlight(Sweep& sweep) {
  ScanSide::InFlight& flight = sweep.scan.inFlight;
  const int allowed = sweep.threadsAllowed.load(std::memory_order_relaxed);
  if (allowed >= flight.cap) return;
  if (!sweep.readsWait.load(std::memory_order_relaxed) &&
      ++flight.calls % kCallsPerLook != 0) {
    return;
  }
  const std::int64_t now = Nanoseconds(CLOCK_MONOTONIC);
  const std::int64_t elapsed = now - flight.since;
  if (elapsed < std::max(kLeastWindow, 2 * flight.readEstimate)) return;
  const WorkerReads at = ReadsSoFar(sweep.workers);
  const std::uint64_t slowReads = at.slowReads - flight.at.slowReads;
  const std::int64_t wall = at.slowWall - flight.at.slowWall;
  const std::int64_t cpu = at.slowCpu - flight.at.slowCpu;
  if (slowReads != 0) {
    flight.readEstimate = wall / static_cast<std::int64_t>(slowReads);
    // A window shorter than two of the reads it saw tells little of what
    // the last growth gave: it stays open until it is long enough.
    if (elapsed < 2 * flight.readEstimate) return;
  }
  const WorkerReads was = flight.at;
  flight.at = at;
  flight.since = now;
  const int started = sweep.pool.Started();
  if (slowReads == 0 || started < allowed) return;
  // Waiting: the workers spent half the time or more in slow reads, and
  // their threads took a quarter of that or less.
  if (2 * wall < std::int64_t{started} * elapsed || wall < 4 * cpu) return;
  sweep.readsWait.store(true, std::memory_order_relaxed);
  const double rate =
      static_cast<double>(flight.at.reads - was.reads) / elapsed;
  if (rate < kGrowthThatPays * flight.rateAtGrowth) return;
  flight.rateAtGrowth = rate;
  const int grown = std::min(flight.cap, kGrowth * allowed);
  sweep.threadsAllowed.store(grown, std::memory_order_relaxed);
  GrowThreads(sweep, grown - started);
}

void ScanReadBegins(Sweep& sweep) {
  ScanSide& scan = sweep.scan;
  scan.readBegan = Nanoseconds(CLOCK_MONOTONIC);
  if (scan.readEstimate > kSlowRead) scan.useAtRead = ThisThreadUse();
}

void ScanReadEnds(Sweep& sweep) {
  ScanSide& scan = sweep.scan;
  const std::int64_t took = Nanoseconds(CLOCK_MONOTONIC) - scan.readBegan;
  if (scan.readEstimate > kSlowRead) {
    const ThreadUse now = ThisThreadUse();
    scan.readsWait = now.waits != scan.useAtRead.waits &&
                     4 * (now.cpu - scan.useAtRead.cpu) <= took;
    if (scan.readsWait) sweep.readsWait.store(true, std::memory_order_relaxed);
  } else {
    scan.readsWait = false;
  }
  scan.readEstimate += (took - scan.readEstimate) / 4;
}

}  // namespace read_ahead
