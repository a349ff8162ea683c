#include "tree/dir_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::int32_t kFirstSlots = 10;
constexpr std::size_t kNameBlockSize = 64 * 1024;

}  // namespace

NodeTable::~NodeTable() {
  for (char* block : nameBlocks_) std::free(block);
  std::free(entries_);
}

bool AppendNode(NodeTable& table, std::string_view name, std::int32_t level,
                std::int32_t parent) {
  if (table.count_ == table.capacity_) {
    // Where size_t has 32 bits, the bytes of 2^31 - 1 entries do not fit in
    // it: the table stops where they still do, rather than wrap.
    constexpr std::int32_t kMax =
        static_cast<std::int32_t>(std::min<std::size_t>(
            std::numeric_limits<std::int32_t>::max(),
            std::numeric_limits<std::size_t>::max() / sizeof(DirNode)));
    if (table.capacity_ == kMax) return false;
    const std::int32_t capacity = table.capacity_ == 0 ? kFirstSlots
                                  : table.capacity_ > kMax / 2
                                      ? kMax
                                      : table.capacity_ * 2;
    // realloc, not a vector: large blocks are moved by remapping pages, so
    // growth neither copies the table nor holds it twice in memory.
    void* grown = std::realloc(table.entries_, sizeof(DirNode) * capacity);
    if (grown == nullptr) return false;
    table.entries_ = static_cast<DirNode*>(grown);
    table.capacity_ = capacity;
  }

  const std::size_t need = name.size() + 1;
  if (table.nameRoom_ - table.nameUsed_ < need) {
    const std::size_t size = need > kNameBlockSize ? need : kNameBlockSize;
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) return false;
    try {
      table.nameBlocks_.push_back(block);
    } catch (const std::bad_alloc&) {
      std::free(block);
      return false;
    }
    table.nameUsed_ = 0;
    table.nameRoom_ = size;
  }
  char* copy = table.nameBlocks_.back() + table.nameUsed_;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  table.nameUsed_ += need;

  table.entries_[table.count_] = DirNode{copy, level, parent, 0};
  ++table.count_;
  return true;
}

void CountFile(NodeTable& table, std::int32_t index) {
  std::int32_t& fileCount = table[index].fileCount;
  if (fileCount < std::numeric_limits<std::int32_t>::max()) ++fileCount;
}
