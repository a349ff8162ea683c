// A plain transcription of the original algorithms, kept as the reference the
// real code is checked against: the scan recurses and finds each directory's
// subdirectories with a pass over the whole table; the printer recurses and
// decides every column and connector with passes over the whole table.
// Quadratic, so only for small inputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos_calls.h"
#include "tree/tree_printer.h"

namespace reference {

struct Node {
  std::string name;
  int level;
  int parent;
  int fileCount;
  bool printed;
};

struct Table {
  std::vector<Node> nodes;
  int scanDepth = 0;
};

inline void ScanDirectory(Table& table, const std::string& path, int index,
                          std::uint8_t machineMode) {
  ++table.scanDepth;
  const std::string pattern = path + "*.*";
  HDIR handle = machineMode == 1 ? 0xFFFF : 1;
  FILEFINDBUF found;
  std::uint16_t count = 1;
  std::uint16_t rc = DosFindFirst(pattern.c_str(), &handle, 0x37, &found,
                                  sizeof found, &count, 0);
  while (rc == 0) {
    if ((found.attrFile & 0x10) && found.achName[0] != '.') {
      table.nodes.push_back({found.achName, table.scanDepth, index, 0, false});
    } else if ((found.attrFile & 0x27) || found.attrFile == 0) {
      ++table.nodes[index].fileCount;
    }
    count = 1;
    rc = DosFindNext(handle, &found, sizeof found, &count);
  }
  DosFindClose(handle);
  for (std::size_t i = 0; i < table.nodes.size(); ++i) {
    if (table.nodes[i].parent == index) {
      ScanDirectory(table, path + table.nodes[i].name + "\\",
                    static_cast<int>(i), machineMode);
    }
  }
  --table.scanDepth;
}

inline bool HasLaterSibling(const Table& table, int parent, int index) {
  for (std::size_t i = index + 1; i < table.nodes.size(); ++i) {
    if (table.nodes[i].parent == parent) return true;
  }
  return false;
}

inline bool HasUnprintedChild(const Table& table, int index) {
  for (const Node& node : table.nodes) {
    if (!node.printed && node.parent == index) return true;
  }
  return false;
}

// Control characters as '?', written out byte by byte on its own.
inline std::string Clean(const std::string& name, bool utf8) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const auto next =
        i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (utf8 && c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += (c >= 1 && c <= 0x1F) || c == 0x7F ? '?' : name[i];
    }
  }
  return out;
}

inline void PrintTree(Table& table, int parent, const TreeGlyphs& glyphs,
                      std::string& out) {
  for (std::size_t i = parent + 1; i < table.nodes.size(); ++i) {
    Node& node = table.nodes[i];
    if (node.parent != parent || node.printed) continue;
    for (int j = 0; j < node.level - 1; ++j) {
      int ancestor = static_cast<int>(i);
      for (int up = 0; up < node.level - j; ++up) {
        ancestor = table.nodes[ancestor].parent;
      }
      out += HasUnprintedChild(table, ancestor) ? glyphs.column : glyphs.blank;
    }
    if (node.level >= 1) {
      out += HasLaterSibling(table, parent, static_cast<int>(i))
                 ? glyphs.junction
                 : glyphs.corner;
    }
    out += Clean(node.name, glyphs.utf8) + " (has " +
           std::to_string(node.fileCount) + " files)\n";
    node.printed = true;
    PrintTree(table, static_cast<int>(i), glyphs, out);
  }
}

// The whole run's listing of the mounted volume from `rootPath`.
inline std::string List(const std::string& rootPath, std::uint8_t machineMode,
                        const TreeGlyphs& glyphs) {
  Table table;
  table.nodes.push_back({rootPath, 0, -1, 0, false});
  ScanDirectory(table, rootPath, 0, machineMode);
  std::string out;
  PrintTree(table, -1, glyphs, out);
  return out;
}

}  // namespace reference
