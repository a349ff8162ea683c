// How many reads the automatic choice keeps in flight. It starts with one
// worker per CPU, as a read from the cache takes CPU and nothing else. Where
// reads wait for their data instead (a network share, where each open and
// each read is a round trip; a cold disk), the workers' threads take little
// of the time their reads take, and more of them keep more reads in flight:
// the number allowed then grows fourfold, again and again while the
// directories read each second keep rising, up to what the descriptors allow
// (ChooseTables) and kMostReadsInFlight. Where the scan's own reads wait,
// it hands over all it finds at once, not only once enough waits, since a
// worker's start costs nothing beside a read's round trip. A setting of
// VELDRIX_THREADS fixes the number instead, whatever the reads cost.
#pragma once

#include <time.h>

#include <cstdint>

namespace read_ahead {

struct Sweep;

inline std::int64_t Nanoseconds(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A worker whose reads take longer than this on average times the CPU of
// its next read too: a read from the cache takes far less, so where reads
// are served fast the CPU clock, a system call, is never asked.
inline constexpr std::int64_t kSlowRead = 200'000;

// Looks, now and then, at how the workers' reads went since the last look,
// and lets more workers start where they waited and the last growth paid.
// The scan's side.
void JudgeInFlight(Sweep& sweep);

// Starts the clock of the first look, as the first workers start.
void StartInFlight(Sweep& sweep);

// The scan begins and ends a read of its own: one that waited on its data
// hands its children over at once (ScanSide::readsWait).
void ScanReadBegins(Sweep& sweep);
void ScanReadEnds(Sweep& sweep);

}  // namespace read_ahead
