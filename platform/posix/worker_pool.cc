/*
 * Runs one function on one context in several threads, storing both before the first thread is
 * created so that each reads them without a lock.
 */
#include "platform/posix/worker_pool.h"

#include <cstddef>
#include <new>

namespace {

// Workers need little stack: their buffers are on the heap.
constexpr std::size_t kWorkerStack = 256 * 1024;

}  // namespace

void* WorkerPool::Run(void* pool) {
  pthread_setname_np(pthread_self(), "read-ahead");
  const WorkerPool& self = *static_cast<const WorkerPool*>(pool);
  self.work_(self.context_);
  return nullptr;
}

void WorkerPool::Start(int count, void (*work)(void*), void* context) {
  work_ = work;
  context_ = context;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, kWorkerStack);
  try {
    // Room is taken first, so push_back cannot throw and lose a thread already running, which Join
    // would then never wait for.
    threads_.reserve(static_cast<std::size_t>(count));
    while (static_cast<int>(threads_.size()) < count) {
      pthread_t thread;
      if (pthread_create(&thread, &attr, Run, this) != 0) break;
      threads_.push_back(thread);
    }
  } catch (const std::bad_alloc&) {
    // As many as there was room for.
  }
  pthread_attr_destroy(&attr);
}

void WorkerPool::Join() {
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  // Forgets the joined threads, so the destructor's Join does not join them twice.
  threads_.clear();
}
