#include "platform/posix/read_ahead/worker_pool.h"

namespace read_ahead {

void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  word.wait(value, std::memory_order_relaxed);
}

// There is no waking of some: more than one is all, which a sleeper that
// finds its word unchanged sleeps through.
void WakeSleepers(std::atomic<std::uint32_t>& word, int count) {
  if (count == 1) {
    word.notify_one();
  } else {
    word.notify_all();
  }
}

void WakeEverySleeper(std::atomic<std::uint32_t>& word) { word.notify_all(); }

}  // namespace read_ahead
