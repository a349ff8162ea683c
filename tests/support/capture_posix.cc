/*
 * open_memstream grows a heap buffer and stores its address and size in Store at each flush or
 * close.
 */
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
  // Closing comes first, since fclose may still touch the buffer freed next.
  if (file_ != nullptr) std::fclose(file_);
  std::free(store_->data);
}

std::string MemoryStream::text() {
  std::fflush(file_);
  return std::string(store_->data, store_->size);
}
