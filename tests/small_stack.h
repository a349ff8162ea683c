// Runs a function on a thread with a small stack, to show that its depth of
// work is not on the call stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

inline constexpr std::size_t kSmallStack = 256 * 1024;

inline bool RunOnSmallStack(std::function<void()> work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSmallStack);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attr, body, &work) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}
