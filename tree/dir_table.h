// The directory table, `NodeTable`: one entry, a `DirNode`, per directory of
// the drive, in the order the scan found them, linked only through parent
// indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// One entry: plain data, whose name the table keeps in place for its life.
struct DirNode {
  const char* name;        // NUL-terminated; the root entry holds its line
  std::int32_t level;      // 0 for the root, parent's level + 1 below it
  std::int32_t parent;     // index of the parent's entry; -1 for the root
  std::int32_t fileCount;  // entries of this directory counted as files
};

// Owns every entry and name; a new table is empty and takes memory only on
// the first append. Invariants, kept by every caller of AppendNode: index 0
// is the root and the only entry with parent -1; every parent index is below
// its own index; the subdirectories of one directory hold consecutive
// indices, in the order the directory search returned them.
class NodeTable {
 public:
  NodeTable() = default;
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  std::int32_t count() const { return count_; }
  // `index` must be below count().
  const DirNode& operator[](std::int32_t index) const {
    return entries_[index];
  }
  DirNode& operator[](std::int32_t index) { return entries_[index]; }

  // Makes room for the entry at index count(), growing geometrically. False,
  // with the entries as they were, when memory runs out or the table
  // already holds 2^31 - 1 entries.
  [[nodiscard]] bool MakeRoom();
  // A NUL-terminated copy of `name` that stays put for the life of the
  // table; nullptr when memory runs out.
  [[nodiscard]] const char* KeepName(std::string_view name);
  // Puts `entry` at index count(); MakeRoom must have made room for it.
  void Push(const DirNode& entry) { entries_[count_++] = entry; }

 private:
  DirNode* entries_ = nullptr;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  // Names packed into large blocks, so a million directories cost a million
  // short copies and a few hundred allocations, never one each.
  std::vector<char*> nameBlocks_;
  std::size_t nameUsed_ = 0;  // bytes taken in nameBlocks_.back()
  std::size_t nameRoom_ = 0;  // bytes in nameBlocks_.back()
};

// Appends an entry at index count(), with fileCount 0. Returns false,
// leaving the entries as they were, when memory runs out or the table
// already holds 2^31 - 1 entries.
[[nodiscard]] bool AppendNode(NodeTable& table, std::string_view name,
                              std::int32_t level, std::int32_t parent);

// Raises the file count of entry `index` by one. A count cannot wrap: it
// stops at the largest value it can hold.
void CountFile(NodeTable& table, std::int32_t index);
