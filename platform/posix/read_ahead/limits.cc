#include "platform/posix/read_ahead/limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

constexpr int kMaxDescriptors = 1024;
// Room kept for the scan's own chain of descriptors, standard streams and
// whatever else the process holds.
constexpr long kReservedDescriptors = 64;

}  // namespace

bool MemoryIsLimited() {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

int ReadAheadDescriptors() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const long room =
      limit.rlim_cur == RLIM_INFINITY
          ? kMaxDescriptors
          : static_cast<long>(limit.rlim_cur) - kReservedDescriptors;
  // A limit of 256 leaves 192, one of 64 or less leaves 0, and a large one is capped at 1024.
  return static_cast<int>(std::clamp(room, 0L, long{kMaxDescriptors}));
}
