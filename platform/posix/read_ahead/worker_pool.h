// The threads that read ahead, and the whole of their stop protocol: the
// flag that tells them to stop, the count of those asleep, the word they
// sleep on, and joining. Destroying the pool stops and joins every thread,
// so no caller has anything to remember.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace read_ahead {

// Sleeping on a 32-bit atomic and waking its sleepers, which the pool, the
// budget and the scan's waits share: the kernel's futex alone on Linux,
// std::atomic's wait elsewhere (whose library may spin a little first), in
// sleep_word_linux.cc and sleep_word_portable.cc. The futex form never
// spins: a worker that sleeps has nothing to do, and the scan spins first,
// in AwaitRead, only where its last waits were short.

// Returns once `word` may no longer hold `value` (spuriously too).
void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value);

// Wakes at least `count` sleepers on `word`, or all there are.
void WakeSleepers(std::atomic<std::uint32_t>& word, int count);

void WakeEverySleeper(std::atomic<std::uint32_t>& word);

class WorkerPool {
 public:
  // `work(pool, id, context)` is what thread `id` runs; it returns once
  // Stopping() says so.
  using Work = void (*)(WorkerPool& pool, int id, void* context);

  // At most `capacity` threads, their room taken when the first starts.
  WorkerPool(Work work, void* context, int capacity)
      : work_(work), context_(context), capacity_(capacity) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();  // stops and joins every thread

  // Starts up to `count` more threads, to at most the capacity in all, named
  // "read-ahead", on small stacks. Returns how many run now: fewer start
  // when the host refuses threads or memory.
  int Start(int count);
  int Started() const { return started_.load(std::memory_order_acquire); }

  bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
  // Tells every thread to stop, wakes them and joins them.
  void Stop();

  // Going to sleep is two steps, so that no wake-up is lost: Doze counts
  // the thread asleep and gives a ticket; the thread then looks for work
  // once more and either Wakes (it found some) or Sleeps until another
  // thread calls WakeOne or WakeAll after that ticket was given.
  std::uint32_t Doze();
  void Wake() { sleepers_.fetch_sub(1, std::memory_order_relaxed); }
  void Sleep(std::uint32_t ticket);
  int Sleepers() const { return sleepers_.load(std::memory_order_seq_cst); }
  void WakeOne();
  void WakeAll();

 private:
  static void* Run(void* start);

  struct Thread {
    pthread_t handle;
    WorkerPool* pool;
    int id;
  };

  Work work_;
  void* context_;
  const int capacity_;
  Thread* threads_ = nullptr;  // capacity_ of them
  std::atomic<int> started_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> sleepers_{0};
  std::atomic<std::uint32_t> ticket_{0};
};

}  // namespace read_ahead
