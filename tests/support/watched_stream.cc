/*
 * Gathers what is written to a pipe on a thread of its own, so that a test can wait until the text
 * so far meets a condition; the mutex guards that text, and Close may be called again.
 */
#include <gtest/gtest.h>

#include "tests/support/capture.h"

WatchedStream::WatchedStream() : pipe_(OpenStreamPipe()) {
  if (pipe_.write == nullptr) {
    ADD_FAILURE() << "no pipe to watch a stream through";
    return;
  }
  collector_ = std::thread([this] {
    char buffer[4096];
    long got;
    while ((got = ReadDescriptor(pipe_.read, buffer, sizeof buffer)) > 0) {
      const std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<std::size_t>(got));
      grown_.notify_all();
    }
  });
}

bool WatchedStream::WaitUntil(
    const std::function<bool(const std::string&)>& done,
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return grown_.wait_for(lock, timeout, [&] { return done(text_); });
}

std::string WatchedStream::text() {
  const std::lock_guard lock(mutex_);
  return text_;
}

std::string WatchedStream::Close() {
  if (pipe_.write != nullptr) {
    // This must come before the join: the collector's read returns 0 only once the write end is
    // closed.
    std::fclose(pipe_.write);
    pipe_.write = nullptr;
    collector_.join();  // the collector ends at the end of the pipe
    CloseDescriptor(pipe_.read);
  }
  const std::lock_guard lock(mutex_);
  return text_;
}
