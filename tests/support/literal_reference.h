// The scan and the listing written the plain way, as a yardstick for the real
// ones: the scan recurses and finds each directory's children by a pass over
// the whole table; the printer recurses and answers every column and every
// connector with a pass over the whole table. Slow on purpose, and sharing no
// code with tree/, so the two can only agree by both being right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_calls.h"
#include "tests/support/glyphs.h"

namespace literal {

struct Node {
  std::string name;
  int level = 0;
  int parent = -1;
  int fileCount = 0;
  bool printed = false;
};

struct Table {
  std::vector<Node> entries;
  int scanDepth = 0;
  std::uint8_t machineMode = 0;
};

// The table with the root entry alone, as the run sequence makes it.
inline Table StartTable(const std::string& rootPath, std::uint8_t machineMode) {
  Table table;
  table.machineMode = machineMode;
  table.entries.push_back({rootPath, table.scanDepth, -1, 0, false});
  return table;
}

inline void ScanDirectory(Table& table, const std::string& path, int index) {
  ++table.scanDepth;
  const std::string pattern = path + "*.*";
  HDIR handle = table.machineMode == 1 ? kNewHandle : kSystemHandle;
  FILEFINDBUF found;
  std::uint16_t searchCount = 1;
  std::uint16_t result = DosFindFirst(pattern.c_str(), &handle, 0x37, &found,
                                      sizeof found, &searchCount, 0);
  while (result == 0) {
    const unsigned low = found.attrFile & 0xFFu;
    if ((low & 0x10u) != 0 && found.achName[0] != '.') {
      table.entries.push_back(
          {found.achName, table.scanDepth, index, 0, false});
    } else if ((low & 0x27u) != 0 || found.attrFile == 0) {
      ++table.entries[index].fileCount;
    }
    searchCount = 1;
    result = DosFindNext(handle, &found, sizeof found, &searchCount);
  }
  DosFindClose(handle);
  // The count is read again on every pass: deeper calls append.
  for (int i = 0; i < static_cast<int>(table.entries.size()); ++i) {
    if (table.entries[i].parent == index) {
      ScanDirectory(table, path + table.entries[i].name + "\\", i);
    }
  }
  --table.scanDepth;
}

inline bool HasLaterSibling(const Table& table, int parent, int index) {
  for (int k = index + 1; k < static_cast<int>(table.entries.size()); ++k) {
    if (table.entries[k].parent == parent) return true;
  }
  return false;
}

inline bool HasUnprintedChild(const Table& table, int index) {
  for (const Node& node : table.entries) {
    if (!node.printed && node.parent == index) return true;
  }
  return false;
}

// Control characters shown as '?': 01-1F and 7F hex, and in UTF-8 the two
// bytes C2 80 to C2 9F of U+0080 to U+009F.
inline std::string CleanName(const std::string& name, bool utf8) {
  std::string clean;
  for (std::size_t k = 0; k < name.size(); ++k) {
    const auto c = static_cast<unsigned char>(name[k]);
    const bool c1 = utf8 && c == 0xC2 && k + 1 < name.size() &&
                    static_cast<unsigned char>(name[k + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[k + 1]) <= 0x9F;
    if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
      clean += '?';
    } else if (c1) {
      clean += '?';
      ++k;
    } else {
      clean += name[k];
    }
  }
  return clean;
}

struct Glyphs {
  std::string column, blank, junction, corner;
  bool utf8;
};

inline Glyphs FromText(const GlyphText& text, bool utf8) {
  return {text.column, text.blank, text.junction, text.corner, utf8};
}

inline Glyphs Cp437() { return FromText(kCp437Text, false); }
inline Glyphs Utf8() { return FromText(kUtf8Text, true); }

// Appends the lines of every unprinted child of `parent`, each followed by
// its subtree. The run sequence calls it with -1.
inline void PrintTree(Table& table, int parent, const Glyphs& glyphs,
                      std::string& out) {
  for (int i = parent + 1; i < static_cast<int>(table.entries.size()); ++i) {
    if (table.entries[i].parent != parent || table.entries[i].printed) continue;
    const int level = table.entries[i].level;
    for (int j = 0; j < level - 1; ++j) {
      int ancestor = i;
      for (int up = 0; up < level - j; ++up) {
        ancestor = table.entries[ancestor].parent;
      }
      out += HasUnprintedChild(table, ancestor) ? glyphs.column : glyphs.blank;
    }
    if (level >= 1) {
      out += HasLaterSibling(table, parent, i) ? glyphs.junction
                                               : glyphs.corner;
    }
    out += CleanName(table.entries[i].name, glyphs.utf8);
    out += " (has " + std::to_string(table.entries[i].fileCount) + " files)\n";
    table.entries[i].printed = true;
    PrintTree(table, i, glyphs, out);
  }
}

}  // namespace literal
