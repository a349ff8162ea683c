// What a POSIX host tells of the CPUs and the address space, with
// no /proc or /sys to ask.
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/read_ahead/limits.h"

namespace {

// The threads the automatic choice reads with at most, whatever the CPUs.
constexpr int kMostAutomaticThreads = 16;

}  // namespace

// What the process already uses of its address space cannot be learnt (the
// resident size of getrusage is not it, and its unit differs between
// systems), so under a limit the scan reads alone.
bool RoomForReadAhead() { return !MemoryIsLimited(); }

int ReadAheadThreads() {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(cpus, 1L, long{kMostAutomaticThreads}));
}

ThreadUse ThisThreadUse() {
  static thread_local long calls = 0;
  struct timespec now;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
  return {std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec, ++calls};
}
