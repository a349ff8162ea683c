// What code writes to a FILE*, collected as the bytes written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A binary stream whose text() is everything written to it so far, byte for
// byte: no CR is added before LF on any host. Each host keeps the bytes its
// own way (capture_posix.cc, capture_win32.cc).
class MemoryStream {
 public:
  MemoryStream();
  ~MemoryStream();
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // Null if the host refused the stream; the test has then failed.
  std::FILE* file() const { return file_; }
  // Flushes the stream; writing may go on afterwards.
  std::string text();

 private:
  struct Store;  // what the host keeps beside the stream
  std::unique_ptr<Store> store_;
  std::FILE* file_ = nullptr;
};

// Returns what `write(stream)` writes to the stream it is given.
template <typename Write>
std::string Capture(Write write) {
  MemoryStream stream;
  write(stream.file());
  return stream.text();
}

// A pipe whose write end is an unbuffered binary stream: each write reaches
// the read end at once. Each host makes it its own way (capture_posix.cc,
// capture_win32.cc); `write` is null if the host refused.
struct StreamPipe {
  int read = -1;
  std::FILE* write = nullptr;
};
StreamPipe OpenStreamPipe();
// Reads up to `size` bytes from the descriptor `fd` into `out`: how many,
// 0 at the end, negative on an error.
long ReadDescriptor(int fd, char* out, std::size_t size);
void CloseDescriptor(int fd);

// A binary stream whose bytes a thread of its own collects as they come, so
// that a test can wait for what another thread writes to it.
class WatchedStream {
 public:
  WatchedStream();
  ~WatchedStream() { Close(); }
  WatchedStream(const WatchedStream&) = delete;
  WatchedStream& operator=(const WatchedStream&) = delete;

  // Null if the host refused the stream; the test has then failed.
  std::FILE* file() const { return pipe_.write; }
  // Waits until `done` holds for everything written so far, or `timeout`
  // has passed; returns whether it held.
  bool WaitUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout);
  // Everything written so far.
  std::string text();
  // Closes the stream and returns everything written to it.
  std::string Close();

 private:
  StreamPipe pipe_;
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string text_;  // under mutex_
  std::thread collector_;
};
