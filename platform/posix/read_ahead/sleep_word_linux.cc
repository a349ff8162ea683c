/*
 * Passes the atomic's own address to the futex system call and ignores the result, so callers must
 * load the word again afterwards.
 */
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "platform/posix/read_ahead/worker_pool.h"

namespace read_ahead {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // The kernel compares the word with `value` before sleeping, so a change made just before the
  // call is not slept through.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
          FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void WakeSleepers(std::atomic<std::uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
          FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void WakeEverySleeper(std::atomic<std::uint32_t>& word) {
  WakeSleepers(word, INT_MAX);
}

}  // namespace read_ahead
