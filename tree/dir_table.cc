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

bool NodeTable::MakeRoom() {
  if (count_ < capacity_) return true;
  // Where size_t has 32 bits, the bytes of 2^31 - 1 entries do not fit in
  // it: the table stops where they still do, rather than wrap.
  constexpr std::int32_t kMax = static_cast<std::int32_t>(std::min<std::size_t>(
      std::numeric_limits<std::int32_t>::max(),
      std::numeric_limits<std::size_t>::max() / sizeof(DirNode)));
  if (capacity_ == kMax) return false;
  const std::int32_t capacity = capacity_ == 0         ? kFirstSlots
                                : capacity_ > kMax / 2 ? kMax
                                                       : capacity_ * 2;
  // realloc, not a vector: large blocks are moved by remapping pages, so
  // growth neither copies the table nor holds it twice in memory.
  void* grown = std::realloc(entries_, sizeof(DirNode) * capacity);
  if (grown == nullptr) return false;
  entries_ = static_cast<DirNode*>(grown);
  capacity_ = capacity;
  return true;
}

const char* NodeTable::KeepName(std::string_view name) {
  const std::size_t need = name.size() + 1;
  if (nameRoom_ - nameUsed_ < need) {
    const std::size_t size = need > kNameBlockSize ? need : kNameBlockSize;
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) return nullptr;
    try {
      nameBlocks_.push_back(block);
    } catch (const std::bad_alloc&) {
      std::free(block);
      return nullptr;
    }
    nameUsed_ = 0;
    nameRoom_ = size;
  }
  char* copy = nameBlocks_.back() + nameUsed_;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  nameUsed_ += need;
  return copy;
}

bool AppendNode(NodeTable& table, std::string_view name, std::int32_t level,
                std::int32_t parent) {
  if (!table.MakeRoom()) return false;
  const char* copy = table.KeepName(name);
  if (copy == nullptr) return false;
  table.Push(DirNode{copy, level, parent, 0});
  return true;
}

void CountFile(NodeTable& table, std::int32_t index) {
  std::int32_t& fileCount = table[index].fileCount;
  if (fileCount < std::numeric_limits<std::int32_t>::max()) ++fileCount;
}
