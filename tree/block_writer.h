// Output gathered in a buffer of its own and handed to a stream a block at a
// time; after the first failed write nothing more is written.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

class BlockWriter {
 public:
  BlockWriter(std::FILE* out, std::size_t capacity)
      : out_(out), buffer_(capacity) {}

  std::size_t capacity() const { return buffer_.size(); }
  int error() const { return error_; }

  // Room for `size` bytes, flushing first when the block lacks it. `size`
  // must not exceed the capacity.
  char* Reserve(std::size_t size) {
    if (buffer_.size() - used_ < size) Flush();
    return buffer_.data() + used_;
  }
  void Commit(const char* end) { used_ = end - buffer_.data(); }

  // Bytes too many for one block go out directly, after the block.
  void WriteDirect(const char* data, std::size_t size) {
    Flush();
    Put(data, size);
  }

  // Makes the block hold at least `capacity` bytes, flushing it first.
  void Grow(std::size_t capacity) {
    Flush();
    if (capacity > buffer_.size()) buffer_.resize(capacity);
  }

  void Flush() {
    Put(buffer_.data(), used_);
    used_ = 0;
  }

 private:
  void Put(const char* data, std::size_t size) {
    if (error_ != 0 || size == 0) return;
    errno = 0;
    // glibc's fwrite can report the whole size after a failed write; the
    // error flag cannot be missed.
    if (std::fwrite(data, 1, size, out_) != size || std::ferror(out_) != 0) {
      error_ = errno != 0 ? errno : EIO;
    }
  }

  std::FILE* out_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

// Appends the decimal digits of `count`, with its sign, and returns the end:
// at most 11 bytes.
inline char* AppendCount(char* out, std::int32_t count) {
  char digits[11];
  char* first = digits + sizeof digits;
  // Through the unsigned value, so the most negative count has its digits.
  std::uint32_t value = count < 0 ? 0u - static_cast<std::uint32_t>(count)
                                  : static_cast<std::uint32_t>(count);
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (count < 0) *--first = '-';
  const std::size_t size = digits + sizeof digits - first;
  std::memcpy(out, first, size);
  return out + size;
}
