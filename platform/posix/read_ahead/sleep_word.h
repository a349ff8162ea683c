// Sleeping on a 32-bit atomic and waking its sleepers: the kernel's futex
// alone on Linux, std::atomic's wait elsewhere (whose library may spin a
// little first). The futex form never spins: a worker that sleeps has
// nothing to do, and the scan spins first, in AwaitRead, only where its
// last waits were short.
#pragma once

#include <atomic>
#include <cstdint>

namespace read_ahead {

// Returns once `word` may no longer hold `value` (spuriously too).
void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value);

// Wakes at least `count` sleepers on `word`, or all there are.
void WakeSleepers(std::atomic<std::uint32_t>& word, int count);

void WakeEverySleeper(std::atomic<std::uint32_t>& word);

}  // namespace read_ahead
