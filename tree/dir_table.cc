#include "tree/dir_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::int32_t kFirstSlots = 10;
constexpr std::size_t kNameBlockSize = 64 * 1024;

const char* StoreName(NameArena& arena, std::string_view name) {
  const std::size_t need = name.size() + 1;
  if (arena.room - arena.used < need) {
    const std::size_t size = need > kNameBlockSize ? need : kNameBlockSize;
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) OutOfMemory();
    arena.blocks.push_back(block);
    arena.used = 0;
    arena.room = size;
  }
  char* copy = arena.blocks.back() + arena.used;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  arena.used += need;
  return copy;
}

void Grow(NodeTable& table) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  if (table.capacity == kMax) OutOfMemory();
  const std::int32_t capacity =
      table.capacity > kMax / 2 ? kMax : table.capacity * 2;
  // realloc, not a vector: large blocks are moved by remapping pages, so
  // growth neither copies the table nor holds it twice in memory.
  void* grown = std::realloc(table.entries, sizeof(DirNode) * capacity);
  if (grown == nullptr) OutOfMemory();
  table.entries = static_cast<DirNode*>(grown);
  table.capacity = capacity;
}

}  // namespace

NodeTable::~NodeTable() { ReleaseTable(*this); }

void CreateTable(NodeTable& table) {
  table.entries =
      static_cast<DirNode*>(std::malloc(sizeof(DirNode) * kFirstSlots));
  if (table.entries == nullptr) OutOfMemory();
  table.capacity = kFirstSlots;
  table.count = 0;
}

void AppendNode(NodeTable& table, std::string_view name, std::int32_t level,
                std::int32_t parent) {
  if (table.count >= table.capacity) Grow(table);
  table.entries[table.count] =
      DirNode{StoreName(table.names, name), level, parent, 0, false};
  ++table.count;
}

void CountFile(NodeTable& table, std::int32_t index) {
  std::int32_t& fileCount = table.entries[index].fileCount;
  if (fileCount < std::numeric_limits<std::int32_t>::max()) ++fileCount;
}

void ReleaseTable(NodeTable& table) {
  for (char* block : table.names.blocks) std::free(block);
  table.names = NameArena{};
  std::free(table.entries);
  table.entries = nullptr;
  table.count = 0;
  table.capacity = 0;
}

void OutOfMemory() {
  // stderr is unbuffered, so this needs no memory; _Exit drops whatever
  // stdout still buffers instead of flushing a partial listing.
  std::fputs("Out of Memory\n", stderr);
  std::_Exit(255);
}
