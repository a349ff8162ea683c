// The directory table: one record per directory of the drive, in the order
// the scan found them, linked only through parent indices.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// One directory. The record is plain data; its name lives in the table's
// name arena and stays put for the life of the table.
struct DirNode {
  const char* name;        // NUL-terminated; the root entry holds rootPath
  std::int32_t level;      // 0 for the root, parent's level + 1 below it
  std::int32_t parent;     // index of the parent's entry; -1 for the root
  std::int32_t fileCount;  // entries of this directory counted as files
  bool printed;            // set once the printer has written this entry
};

// Names packed into large blocks, so a million directories cost a million
// short copies and a few hundred allocations, never one each.
struct NameArena {
  std::vector<char*> blocks;
  std::size_t used = 0;  // bytes taken in blocks.back()
  std::size_t room = 0;  // bytes in blocks.back()
};

// Invariants, kept by every caller of AppendNode: index 0 is the root and the
// only entry with parent -1; every parent index is below its own index; the
// subdirectories of one directory hold consecutive indices, in the order the
// directory search returned them.
struct NodeTable {
  DirNode* entries = nullptr;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
  NameArena names;

  NodeTable() = default;
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;
  ~NodeTable();
};

// Gives the table its first slots. Called once, before the root is appended.
void CreateTable(NodeTable& table);

// Appends an entry at index table.count, with fileCount 0 and printed unset.
// Growth is geometric; running out of memory, or past 2^31 - 1 entries, ends
// the process through OutOfMemory.
void AppendNode(NodeTable& table, std::string_view name, std::int32_t level,
                std::int32_t parent);

// Raises the file count of entry `index` by one. A count cannot wrap: it
// stops at the largest value it can hold.
void CountFile(NodeTable& table, std::int32_t index);

// Frees every entry and name; the table is empty afterwards.
void ReleaseTable(NodeTable& table);

// Writes "Out of Memory\n" to standard error and ends the process with status
// 255 at once, flushing nothing, so no partial listing can reach standard
// output. Also installed as the handler for failed `new`.
[[noreturn]] void OutOfMemory();
