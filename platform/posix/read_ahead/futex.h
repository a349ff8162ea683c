// Sleeping on a 32-bit atomic and waking its sleepers, with the kernel's
// futex alone: no spinning first, as a waiting thread here either has
// nothing to do or waits for a whole directory read.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace read_ahead {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Returns once `word` may no longer hold `value` (spuriously too).
inline void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
          FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

inline void WakeSleepers(std::atomic<std::uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
          FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

inline void WakeEverySleeper(std::atomic<std::uint32_t>& word) {
  WakeSleepers(word, INT_MAX);
}

}  // namespace read_ahead
