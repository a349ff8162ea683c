/*
 * Backs captured output with a heap buffer that libc grows, and piped output with a POSIX pipe.
 */
#include <unistd.h>

#include <cstdlib>

#include "tests/support/capture.h"

struct MemoryStream::Store {
  char* data = nullptr;
  std::size_t size = 0;
};

MemoryStream::MemoryStream()
    : store_(std::make_unique<Store>()),
      file_(open_memstream(&store_->data, &store_->size)) {}

MemoryStream::~MemoryStream() {
  if (file_ != nullptr) std::fclose(file_);
  // Freed only after fclose, whose final flush may still move the buffer.
  std::free(store_->data);
}

std::string MemoryStream::text() {
  // open_memstream brings data and size up to date only on a flush or close.
  std::fflush(file_);
  return std::string(store_->data, store_->size);
}

StreamPipe OpenStreamPipe() {
  StreamPipe made;
  int ends[2];
  if (pipe(ends) != 0) return made;
  made.write = fdopen(ends[1], "wb");
  // A failed fdopen leaves ends[1] open, so both descriptors are closed here.
  if (made.write == nullptr) {
    close(ends[0]);
    close(ends[1]);
    return made;
  }
  std::setvbuf(made.write, nullptr, _IONBF, 0);
  made.read = ends[0];
  return made;
}

long ReadDescriptor(int fd, char* out, std::size_t size) {
  return static_cast<long>(read(fd, out, size));
}

void CloseDescriptor(int fd) { close(fd); }
