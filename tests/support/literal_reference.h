// The scan and the listing written the plain way, as a yardstick for the real
// ones: the scan recurses and finds each directory's children by a pass over
// the whole table; the printer recurses and answers every column and every
// connector with a pass over the whole table. Slow on purpose, and sharing no
// code with tree/, so the two can only agree by both being right.
#pragma once

#include <cstdint>
#include <initializer_list>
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

// How a name's bytes are read: as they are, as UTF-8, or as ISO-8859 text.
enum class Names { kRaw, kUtf8, kIso8859 };

// How a locale whose codeset is `codeset` reads names, the name taken in
// lower case and without hyphens: UTF-8 itself and the ASCII of C, POSIX
// (no codeset) and glibc's names for it as UTF-8; ISO-8859 as ISO-8859;
// every other set, the code pages with the box glyphs among them, as bytes.
inline Names NamesOfCodeset(const std::string& codeset) {
  std::string key;
  for (char c : codeset) {
    if (c == '-') continue;
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const char* utf8 : {"utf8", "", "ansi_x3.41968", "ascii", "usascii"}) {
    if (key == utf8) return Names::kUtf8;
  }
  if (key.rfind("iso8859", 0) == 0) return Names::kIso8859;
  return Names::kRaw;
}

// The code point of the UTF-8 sequence at `k`, or -1 when the byte at `k`
// starts no valid sequence; `size` is set to the sequence's length.
inline long DecodeUtf8(const std::string& name, std::size_t k,
                       std::size_t& size) {
  const auto lead = static_cast<unsigned char>(name[k]);
  size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (size == 1 || lead > 0xF7 || k + size > name.size()) return -1;
  long value = lead & (0x7F >> size);
  for (std::size_t n = 1; n < size; ++n) {
    const auto next = static_cast<unsigned char>(name[k + n]);
    if ((next & 0xC0) != 0x80) return -1;
    value = value * 64 + (next & 0x3F);
  }
  const long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[size] || value > 0x10FFFF) return -1;
  if (value >= 0xD800 && value <= 0xDFFF) return -1;
  return value;
}

// Names as shown: '?' for the C0 controls and DEL; in UTF-8 for each byte
// of no valid sequence and once for U+0080 to U+009F and the bidirectional
// controls U+202A to U+202E and U+2066 to U+2069; in ISO-8859 for the bytes
// 80 to 9F.
inline std::string CleanName(const std::string& name, Names names) {
  std::string clean;
  for (std::size_t k = 0; k < name.size(); ++k) {
    const auto c = static_cast<unsigned char>(name[k]);
    if (c < 0x20 || c == 0x7F) {
      clean += '?';
    } else if (c < 0x80 || names == Names::kRaw) {
      clean += name[k];
    } else if (names == Names::kIso8859) {
      clean += c <= 0x9F ? '?' : name[k];
    } else {
      std::size_t size = 1;
      const long point = DecodeUtf8(name, k, size);
      if (point < 0) {
        clean += '?';
        continue;
      }
      const bool hidden = point <= 0x9F ||
                          (point >= 0x202A && point <= 0x202E) ||
                          (point >= 0x2066 && point <= 0x2069);
      clean += hidden ? std::string("?") : name.substr(k, size);
      k += size - 1;
    }
  }
  return clean;
}

struct Glyphs {
  std::string column, blank, junction, corner;
  Names names;
};

inline Glyphs FromText(const GlyphText& text, Names names) {
  return {text.column, text.blank, text.junction, text.corner, names};
}

inline Glyphs Cp437() { return FromText(kCp437Text, Names::kRaw); }
inline Glyphs Utf8() { return FromText(kUtf8Text, Names::kUtf8); }
inline Glyphs Ascii(Names names) { return FromText(kAsciiText, names); }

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
      out +=
          HasLaterSibling(table, parent, i) ? glyphs.junction : glyphs.corner;
    }
    out += CleanName(table.entries[i].name, glyphs.names);
    out += " (has " + std::to_string(table.entries[i].fileCount) + " files)\n";
    table.entries[i].printed = true;
    PrintTree(table, i, glyphs, out);
  }
}

}  // namespace literal
