// What the host allows read-ahead: how many threads may read, how much
// memory is left, and how many descriptors they may hold.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

// Threads that may read ahead when no setting says: the CPUs this process
// may run on, at most 16.
int ReadAheadThreads();

// What the calling thread has used so far: its CPU, in nanoseconds, and
// the times it slept waiting for something (a read's data, a lock), where
// the host tells them apart from the times it was merely preempted; where
// it cannot, every sleep counts, and `waits` grows by one at each call.
struct ThreadUse {
  std::int64_t cpu = 0;
  long waits = 0;
};
ThreadUse ThisThreadUse();

// The most workers the automatic choice grows to where directory reads wait
// for their data rather than take CPU (a network share, a cold disk): each
// keeps one read in flight. The descriptors and the memory that each takes
// may bound them lower (ChooseTables, Budget::Spread).
inline constexpr int kMostReadsInFlight = 256;

// True when the process runs under an address-space limit.
inline bool MemoryIsLimited() {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// True unless an address-space limit is near: read-ahead runs only while the
// room left below the limit is at least what the process already uses plus
// 64 MiB, so that the scan could still double its own memory. The portable
// search cannot learn what the process uses: false under any limit.
bool RoomForReadAhead();

// Descriptors read-ahead may hold at once, leaving the scan and the rest of
// the process ample room below the limit (64, for the scan's own chain of
// descriptors, the standard streams and whatever else it holds), at most
// 1024. 0 when the limit is too low.
inline int ReadAheadDescriptors() {
  constexpr long kMaxDescriptors = 1024;
  constexpr long kReservedDescriptors = 64;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const long room =
      limit.rlim_cur == RLIM_INFINITY
          ? kMaxDescriptors
          : static_cast<long>(limit.rlim_cur) - kReservedDescriptors;
  return static_cast<int>(std::clamp(room, 0L, kMaxDescriptors));
}
