// Memory for one read-ahead sweep, taken from the system in large blocks
// (mmap), never from malloc: worker threads then create no allocator arenas
// of their own, and an address-space limit sees only what read-ahead holds.
// A failure is std::bad_alloc, which read-ahead answers by giving way; it
// never reaches the program's out-of-memory handler.
//
// Each thread that allocates has an Arena and bumps through its current
// block. A block counts the objects alive in it, and goes back to the system
// when the last of them is released, on whatever thread releases it; the
// blocks still mapped when the sweep ends go with its BlockRegistry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace read_ahead {

inline constexpr std::size_t kBlockSize = 256 * 1024;

struct Block;

// Every block of one sweep, so that the sweep's end can free those left.
class BlockRegistry {
 public:
  BlockRegistry() = default;
  BlockRegistry(const BlockRegistry&) = delete;
  BlockRegistry& operator=(const BlockRegistry&) = delete;
  ~BlockRegistry();  // unmaps every block still mapped

 private:
  friend class Arena;
  friend void Release(const void* object);

  // A block of at least `bytes` usable bytes, counting one user (its
  // arena). Throws std::bad_alloc.
  Block* Map(std::size_t bytes);
  // Releases one user of `block`, unmapping it when that was the last.
  static void ReleaseBlock(Block* block);
  void Unmap(Block* block);

  std::mutex mutex_;
  Block* head_ = nullptr;
};

// The object at `object`, from some Arena, is no longer used.
void Release(const void* object);

// One thread's allocations. Not shared: only its owner calls it.
class Arena {
 public:
  explicit Arena(BlockRegistry& registry) : registry_(&registry) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `bytes` bytes aligned to 8, alive until Release. Throws std::bad_alloc.
  void* Allocate(std::size_t bytes);

  // An object of unknown size grown in place: Open starts it, Grow makes
  // room for `more` bytes after the `used` already written (moving them to
  // a new block if need be) and returns its start, Commit makes the first
  // `used` bytes an object as Allocate would, Abandon forgets it.
  char* Open();
  char* Grow(std::size_t used, std::size_t more);
  char* Commit(std::size_t used);
  void Abandon() { open_ = nullptr; }

 private:
  // Makes a new block current and returns the one before, still counted.
  Block* NewBlock(std::size_t bytes);
  void NewBlockReleasingOld(std::size_t bytes);

  BlockRegistry* registry_;
  Block* current_ = nullptr;
  char* open_ = nullptr;
};

// Destroys an object made by Make and releases it.
struct ArenaDelete {
  template <class T>
  void operator()(T* object) const {
    object->~T();
    Release(object);
  }
};
template <class T>
using ArenaUnique = std::unique_ptr<T, ArenaDelete>;

// Releases plain values from Allocate or Commit.
struct ArenaRelease {
  void operator()(const void* values) const { Release(values); }
};
template <class T>
using ArenaArray = std::unique_ptr<T[], ArenaRelease>;

// Throws std::bad_alloc.
template <class T, class... Args>
ArenaUnique<T> Make(Arena& arena, Args&&... args) {
  return ArenaUnique<T>(new (arena.Allocate(sizeof(T)))
                            T(std::forward<Args>(args)...));
}

// A growable array of plain values in memory of its own from the system,
// for what workers keep between directories.
template <class T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MappedArray() = default;
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  ~MappedArray();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t k) { return data_[k]; }
  const T& operator[](std::size_t k) const { return data_[k]; }
  T& back() { return data_[size_ - 1]; }
  void clear() { size_ = 0; }
  void pop_back() { --size_; }
  // Throws std::bad_alloc.
  void push_back(const T& value) {
    if (size_ == capacity_) Reserve(capacity_ == 0 ? 256 : 2 * capacity_);
    data_[size_++] = value;
  }
  // Throws std::bad_alloc.
  void Append(const T* values, std::size_t count) {
    if (size_ + count > capacity_) {
      Reserve(
          std::max(2 * capacity_, std::max<std::size_t>(size_ + count, 256)));
    }
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  void swap(MappedArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  // Removes the first `count` values.
  void erase_front(std::size_t count) {
    std::memmove(data_, data_ + count, (size_ - count) * sizeof(T));
    size_ -= count;
  }
  void Reserve(std::size_t capacity);

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Memory straight from the system, for MappedArray. Throw std::bad_alloc.
void* MapPages(std::size_t bytes);
void* RemapPages(void* old, std::size_t oldBytes, std::size_t bytes);
void UnmapPages(void* pages, std::size_t bytes);

template <class T>
MappedArray<T>::~MappedArray() {
  if (data_ != nullptr) UnmapPages(data_, capacity_ * sizeof(T));
}

template <class T>
void MappedArray<T>::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity > SIZE_MAX / 2 / sizeof(T)) throw std::bad_alloc();
  void* grown = data_ == nullptr ? MapPages(capacity * sizeof(T))
                                 : RemapPages(data_, capacity_ * sizeof(T),
                                              capacity * sizeof(T));
  data_ = static_cast<T*>(grown);
  capacity_ = capacity;
}

}  // namespace read_ahead
