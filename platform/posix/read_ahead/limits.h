// What the host allows read-ahead: how many threads may read, how much
// memory is left, and how many descriptors they may hold.
#pragma once

#include <sys/resource.h>

#include <algorithm>

// Threads that may read ahead when no setting says: the CPUs this process
// may run on, at most 16.
int ReadAheadThreads();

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
