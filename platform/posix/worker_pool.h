// Threads that read ahead, apart from what they read: started together,
// each running one function on one context, and joined together. The
// function returns when told to stop by whoever owns the context.
#pragma once

#include <pthread.h>

#include "platform/posix/soft_alloc.h"

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool() { Join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to `count` threads named "read-ahead", each running
  // `work(context)` on a small stack. Fewer start when the host refuses more
  // threads or memory; none when it refuses the first.
  void Start(int count, void (*work)(void*), void* context);

  // Waits for every thread to return. Must follow telling them to stop.
  void Join();

  bool Empty() const { return threads_.empty(); }

 private:
  static void* Run(void* pool);

  SoftVector<pthread_t> threads_;
  void (*work_)(void*) = nullptr;
  void* context_ = nullptr;
};
