// What the Linux kernel tells of the CPUs and the address space: the
// affinity mask and /proc.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/posix/read_ahead/limits.h"
#include "platform/posix/unique_fd.h"

namespace {

// The threads the automatic choice reads with at most, whatever the CPUs.
constexpr int kMostAutomaticThreads = 16;

}  // namespace

bool RoomForReadAhead() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  // The first field of statm is the size of the address space, in pages.
  UniqueFd fd(open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  char text[64] = {};
  if (!fd.valid() || read(fd.get(), text, sizeof text - 1) <= 0) return false;
  const unsigned long long used =
      std::strtoull(text, nullptr, 10) *
      static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  constexpr unsigned long long kSpare = 64ull << 20;
  return limit.rlim_cur > used && limit.rlim_cur - used >= used + kSpare;
}

int ReadAheadThreads() {
  cpu_set_t set;
  int cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = CPU_COUNT(&set);
  } else {
    cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  }
  return std::clamp(cpus, 1, kMostAutomaticThreads);
}

ThreadUse ThisThreadUse() {
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return {};
  const auto nanoseconds = [](const timeval& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 +
           std::int64_t{t.tv_usec} * 1000;
  };
  // A preempted thread counts an involuntary switch; one that sleeps on a
  // read's data, a voluntary one.
  return {nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime),
          usage.ru_nvcsw};
}
