// Runs work on a thread with a small stack, to show that its depth of work
// is not on the call stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

inline constexpr std::size_t kSmallStack = 256 * 1024;

// Runs `work` on a new thread whose stack is `stackSize` bytes and waits for
// it. False, with nothing run, when such a thread cannot be started.
inline bool RunOnSmallStack(std::function<void()> work,
                            std::size_t stackSize = kSmallStack) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started = pthread_attr_setstacksize(&attr, stackSize) == 0 &&
                       pthread_create(&thread, &attr, body, &work) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}
