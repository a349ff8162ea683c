#include "platform/posix/read_ahead/worker_pool.h"

#include <cstddef>
#include <cstdlib>

#include "platform/posix/read_ahead/worker_pool.h"

namespace read_ahead {

namespace {

// Workers need little stack: their buffers are mapped apart.
constexpr std::size_t kWorkerStack = 256 * 1024;

}  // namespace

void* WorkerPool::Run(void* start) {
  // Each thread's id is its place in the pool, given before it was made,
  // so that what was made for it before then is what it sees.
  const Thread& thread = *static_cast<const Thread*>(start);
  thread.pool->work_(*thread.pool, thread.id, thread.pool->context_);
  return nullptr;
}

WorkerPool::~WorkerPool() {
  Stop();
  std::free(threads_);
}

int WorkerPool::Start(int count) {
  if (threads_ == nullptr) {
    // From malloc, not new: a failure gives way, as for the sweep's memory.
    threads_ = static_cast<Thread*>(
        std::calloc(static_cast<std::size_t>(capacity_), sizeof(Thread)));
    if (threads_ == nullptr) return Started();
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return Started();
  pthread_attr_setstacksize(&attr, kWorkerStack);
  int started = Started();
  for (int k = 0; k < count && started < capacity_; ++k) {
    threads_[started].pool = this;
    threads_[started].id = started;
    if (pthread_create(&threads_[started].handle, &attr, Run,
                       &threads_[started]) != 0) {
      break;
    }
    // Named here, so that the name is there before Start returns.
    pthread_setname_np(threads_[started].handle, "read-ahead");
    started_.store(++started, std::memory_order_release);
  }
  pthread_attr_destroy(&attr);
  return started;
}

void WorkerPool::Stop() {
  stopping_.store(true, std::memory_order_release);
  WakeAll();
  const int started = Started();
  for (int k = 0; k < started; ++k) pthread_join(threads_[k].handle, nullptr);
  started_.store(0, std::memory_order_relaxed);
}

std::uint32_t WorkerPool::Doze() {
  const std::uint32_t ticket = ticket_.load(std::memory_order_acquire);
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  return ticket;
}

void WorkerPool::Sleep(std::uint32_t ticket) {
  if (!Stopping() && ticket_.load(std::memory_order_acquire) == ticket) {
    SleepWhile(ticket_, ticket);
  }
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void WorkerPool::WakeOne() {
  ticket_.fetch_add(1, std::memory_order_release);
  WakeSleepers(ticket_, 1);
}

void WorkerPool::WakeAll() {
  ticket_.fetch_add(1, std::memory_order_release);
  WakeEverySleeper(ticket_);
}

}  // namespace read_ahead
