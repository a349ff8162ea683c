#include "platform/posix/read_ahead/sweep_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace read_ahead {

struct Block {
  BlockRegistry* registry;
  Block* prev;
  Block* next;
  std::size_t size;  // bytes mapped, this header included
  std::size_t used;  // bytes bumped so far; the owning arena's alone
  std::atomic<std::int64_t> live;  // objects alive, and 1 while current
};

namespace {

constexpr std::size_t kHeader = (sizeof(Block) + 15) & ~std::size_t{15};

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

void* MapPages(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return pages;
}

void* RemapPages(void* old, std::size_t oldBytes, std::size_t bytes) {
  void* pages = mremap(old, oldBytes, bytes, MREMAP_MAYMOVE);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return pages;
}

void UnmapPages(void* pages, std::size_t bytes) { munmap(pages, bytes); }

BlockRegistry::~BlockRegistry() {
  while (head_ != nullptr) {
    Block* block = head_;
    head_ = block->next;
    munmap(block, block->size);
  }
}

Block* BlockRegistry::Map(std::size_t bytes) {
  if (bytes > SIZE_MAX / 4) throw std::bad_alloc();
  const std::size_t size = RoundUp(bytes + kHeader, kBlockSize);
  // Mapped with room to spare, then trimmed to a kBlockSize boundary, so
  // that an object finds its block by masking its address.
  const std::size_t spare = size + kBlockSize;
  auto* raw = static_cast<char*>(MapPages(spare));
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = RoundUp(start, kBlockSize);
  if (aligned > start) munmap(raw, aligned - start);
  const std::size_t tail = spare - (aligned - start) - size;
  if (tail > 0) munmap(reinterpret_cast<char*>(aligned + size), tail);

  auto* block = reinterpret_cast<Block*>(aligned);
  block->registry = this;
  block->size = size;
  block->used = kHeader;
  block->live.store(1, std::memory_order_relaxed);
  block->prev = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block->next = head_;
    if (head_ != nullptr) head_->prev = block;
    head_ = block;
  }
  return block;
}

void BlockRegistry::Unmap(Block* block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (block->prev != nullptr) {
      block->prev->next = block->next;
    } else {
      head_ = block->next;
    }
    if (block->next != nullptr) block->next->prev = block->prev;
  }
  munmap(block, block->size);
}

void BlockRegistry::ReleaseBlock(Block* block) {
  if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->registry->Unmap(block);
  }
}

void Release(const void* object) {
  // Blocks are aligned to kBlockSize and every object starts in its block's
  // first kBlockSize bytes.
  BlockRegistry::ReleaseBlock(
      reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(object) &
                               ~(std::uintptr_t{kBlockSize} - 1)));
}

Arena::~Arena() {
  if (current_ != nullptr) BlockRegistry::ReleaseBlock(current_);
}

Block* Arena::NewBlock(std::size_t bytes) {
  Block* old = current_;
  current_ =
      registry_->Map(bytes < kBlockSize / 2 ? kBlockSize - kHeader : bytes);
  return old;
}

void Arena::NewBlockReleasingOld(std::size_t bytes) {
  if (Block* old = NewBlock(bytes)) BlockRegistry::ReleaseBlock(old);
}

void* Arena::Allocate(std::size_t bytes) {
  bytes = RoundUp(bytes, 8);
  // An object must start within its block's first kBlockSize bytes.
  if (current_ == nullptr || current_->size - current_->used < bytes ||
      current_->used >= kBlockSize) {
    NewBlockReleasingOld(bytes);
  }
  char* object = reinterpret_cast<char*>(current_) + current_->used;
  current_->used += bytes;
  current_->live.fetch_add(1, std::memory_order_relaxed);
  return object;
}

char* Arena::Open() {
  if (current_ == nullptr || current_->used >= kBlockSize) {
    NewBlockReleasingOld(0);
  }
  open_ = reinterpret_cast<char*>(current_) + current_->used;
  return open_;
}

char* Arena::Grow(std::size_t used, std::size_t more) {
  const std::size_t end =
      static_cast<std::size_t>(open_ - reinterpret_cast<char*>(current_)) +
      used + more;
  if (end <= current_->size) return open_;
  // Moved whole to a block with room for twice as much; the old block may
  // go only once the bytes are copied.
  const char* from = open_;
  Block* old = NewBlock(2 * (used + more));
  open_ = reinterpret_cast<char*>(current_) + current_->used;
  std::memcpy(open_, from, used);
  BlockRegistry::ReleaseBlock(old);
  return open_;
}

char* Arena::Commit(std::size_t used) {
  char* object = open_;
  open_ = nullptr;
  current_->used += RoundUp(used, 8);
  current_->live.fetch_add(1, std::memory_order_relaxed);
  return object;
}

}  // namespace read_ahead
