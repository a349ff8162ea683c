// The parallel floor's table: the floor's 24-byte records in segments and
// the names in chunks, both claimed with one atomic add, so that workers
// lay a directory's subdirectories down as one run of indices without a
// lock, without moving what others read, and without a malloc per directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/floor_table.h"

namespace parallel_table {

using floor_table::Record;

// What the walk keeps of a directory besides its record, for the loop check
// below it: set when it is entered.
struct Side {
  std::int32_t parent;  // -1 for the root
  std::uint64_t inode;
};

[[noreturn]] inline void OutOfMemory() {
  std::fputs("Out of Memory\n", stderr);
  std::_Exit(255);
}

inline void* Allocated(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) OutOfMemory();
  return block;
}

// One writer's place in the name arena: the chunk it claimed last.
struct NameCursor {
  char* chunk = nullptr;
  std::uint32_t index = 0, used = 0;
};

class Table {
 public:
  static constexpr unsigned kSegmentBits = 16;
  static constexpr std::uint32_t kSegmentSize = 1u << kSegmentBits;
  // Indices are 31 bits, as the floor's records hold them.
  static constexpr std::uint32_t kSegments = 1u << (31 - kSegmentBits);
  static constexpr unsigned kChunkBits = 20;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
  // Name offsets are 32 bits.
  static constexpr std::uint32_t kChunks = 1u << (32 - kChunkBits);

  // Claims `count` consecutive records and returns the first one's index.
  std::int32_t Claim(std::uint32_t count) {
    const std::uint32_t first =
        next_.fetch_add(count, std::memory_order_relaxed);
    if (std::uint64_t{first} + count > std::uint64_t{1} << 31) OutOfMemory();
    const std::uint32_t last = first + count - 1;
    for (std::uint32_t s = first >> kSegmentBits; s <= last >> kSegmentBits;
         ++s) {
      Grow(s);
    }
    return static_cast<std::int32_t>(first);
  }

  Record& At(std::int32_t i) const {
    return SegmentOf(i)
        ->records[static_cast<std::uint32_t>(i) & (kSegmentSize - 1)];
  }
  Side& SideOf(std::int32_t i) const {
    return SegmentOf(i)
        ->sides[static_cast<std::uint32_t>(i) & (kSegmentSize - 1)];
  }
  const char* Name(const Record& r) const {
    return chunks_[r.name >> kChunkBits].load(std::memory_order_relaxed) +
           (r.name & (kChunkSize - 1));
  }

  // Copies a name into the arena and returns its offset. A backslash in a
  // host's name is shown as '/', as veldrix shows it.
  std::uint32_t AddName(NameCursor& cursor, const char* name,
                        std::size_t length, bool host) {
    if (cursor.chunk == nullptr || kChunkSize - cursor.used < length + 1) {
      cursor.index = chunkCount_.fetch_add(1, std::memory_order_relaxed);
      if (cursor.index >= kChunks) OutOfMemory();
      cursor.chunk = static_cast<char*>(Allocated(kChunkSize));
      chunks_[cursor.index].store(cursor.chunk, std::memory_order_release);
      cursor.used = 0;
    }
    char* copy = cursor.chunk + cursor.used;
    std::memcpy(copy, name, length + 1);
    if (host && std::memchr(copy, '\\', length) != nullptr) {
      for (std::size_t i = 0; i < length; ++i) {
        if (copy[i] == '\\') copy[i] = '/';
      }
    }
    const std::uint32_t at = cursor.index << kChunkBits | cursor.used;
    cursor.used += static_cast<std::uint32_t>(length + 1);
    return at;
  }

 private:
  struct Segment {
    Record records[kSegmentSize];
    Side sides[kSegmentSize];
  };

  Segment* SegmentOf(std::int32_t i) const {
    return segments_[static_cast<std::uint32_t>(i) >> kSegmentBits].load(
        std::memory_order_acquire);
  }

  void Grow(std::uint32_t s) {
    Segment* present = segments_[s].load(std::memory_order_acquire);
    if (present != nullptr) return;
    auto* fresh = static_cast<Segment*>(Allocated(sizeof(Segment)));
    if (!segments_[s].compare_exchange_strong(present, fresh,
                                              std::memory_order_acq_rel)) {
      std::free(fresh);
    }
  }

  std::atomic<std::uint32_t> next_{0};
  std::atomic<std::uint32_t> chunkCount_{0};
  std::atomic<Segment*> segments_[kSegments] = {};
  std::atomic<char*> chunks_[kChunks] = {};
};

}  // namespace parallel_table
