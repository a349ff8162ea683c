// What code writes to a FILE*, collected as the bytes written.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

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
