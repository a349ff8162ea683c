// What code writes to a FILE*, collected in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A stream into memory; text() is everything written so far.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Returns what `write(stream)` writes to the stream it is given.
template <typename Write>
std::string Capture(Write write) {
  MemoryStream stream;
  write(stream.file());
  return stream.text();
}
