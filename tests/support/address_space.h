// Caps the address space of the calling process, for tests that run out of
// memory on purpose (in a death test or a child, never in the test process).
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>

// Sets RLIMIT_AS to `headroom` bytes above what the process maps now.
inline void LimitAddressSpace(std::size_t headroom) {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + headroom;
  const rlimit cap{limit, limit};
  setrlimit(RLIMIT_AS, &cap);
}
