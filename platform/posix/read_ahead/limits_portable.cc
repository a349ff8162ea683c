// What a POSIX host tells of the CPUs and the address space, with
// no /proc or /sys to ask.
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
