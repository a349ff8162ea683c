#include "tree/tree_printer.h"

#include <algorithm>
#include <cstring>
#include <vector>

const TreeGlyphs kCp437Glyphs = {"\xB3   ", "    ", "\xC3\xC4\xC4\xC4",
                                 "\xC0\xC4\xC4\xC4", false};
const TreeGlyphs kUtf8Glyphs = {
    "\xE2\x94\x82   ", "    ",
    "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80",
    "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80", true};

namespace {

bool IsControl(unsigned char c) {
  return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
}

// U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
bool IsC1Control(const char* p) {
  return static_cast<unsigned char>(p[0]) == 0xC2 &&
         static_cast<unsigned char>(p[1]) >= 0x80 &&
         static_cast<unsigned char>(p[1]) <= 0x9F;
}

bool NeedsCleaning(const char* name, bool utf8) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (IsControl(static_cast<unsigned char>(*p))) return true;
    if (utf8 && IsC1Control(p)) return true;
  }
  return false;
}

// Where the printer is in one run of siblings: the next entry to print
// (-1 when the run is done) and the length of the columns in front of it.
struct Frame {
  std::int32_t next;
  std::size_t prefixLength;
};

}  // namespace

bool HasLaterSibling(const NodeTable& table, std::int32_t parent,
                     std::int32_t index) {
  return index + 1 < table.count() && table[index + 1].parent == parent;
}

const char* CleanName(const char* name, bool utf8, char* clean) {
  if (!NeedsCleaning(name, utf8)) return name;
  char* out = clean;
  for (const char* p = name; *p != '\0'; ++p) {
    if (IsControl(static_cast<unsigned char>(*p))) {
      *out++ = '?';
    } else if (utf8 && IsC1Control(p)) {
      *out++ = '?';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  return clean;
}

void PrintTree(const NodeTable& table, std::FILE* out,
               const TreeGlyphs& glyphs) {
  const std::int32_t count = table.count();
  if (count == 0) return;

  // One pass finds where each run of subdirectories starts (0: none, as the
  // root is nobody's child) and sizes every buffer, so that nothing is
  // allocated once output has begun.
  std::vector<std::int32_t> firstChild(count, 0);
  std::int32_t maxLevel = 0;
  std::size_t longestName = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const DirNode& node = table[i];
    if (node.parent >= 0 && firstChild[node.parent] == 0) {
      firstChild[node.parent] = i;
    }
    maxLevel = std::max(maxLevel, node.level);
    longestName = std::max(longestName, std::strlen(node.name));
  }
  const std::size_t columnSize =
      std::max(std::strlen(glyphs.column), std::strlen(glyphs.blank));
  const std::size_t connectorSize =
      std::max(std::strlen(glyphs.junction), std::strlen(glyphs.corner));
  std::vector<char> prefix(columnSize * (maxLevel + 1) + connectorSize);
  std::vector<char> clean(longestName + 1);
  std::vector<Frame> stack;
  stack.reserve(static_cast<std::size_t>(maxLevel) + 2);

  const DirNode& root = table[0];
  std::fprintf(out, "%s (has %d files)\n",
               CleanName(root.name, glyphs.utf8, clean.data()), root.fileCount);
  if (firstChild[0] != 0) stack.push_back({firstChild[0], 0});

  while (!stack.empty()) {
    Frame& frame = stack.back();
    const std::int32_t i = frame.next;
    if (i < 0) {
      stack.pop_back();
      continue;
    }
    const DirNode& node = table[i];
    const bool later = HasLaterSibling(table, node.parent, i);
    frame.next = later ? i + 1 : -1;

    // An ancestor still has a child to print exactly when the ancestor's
    // child on this line's chain has a later sibling, and that stays true
    // for its whole subtree: each column is decided once, when its entry is
    // printed, and written again for every line below it.
    std::size_t length = frame.prefixLength;
    if (node.level >= 1) {
      const char* connector = later ? glyphs.junction : glyphs.corner;
      const std::size_t size = std::strlen(connector);
      std::memcpy(prefix.data() + length, connector, size);
      length += size;
    }
    std::fwrite(prefix.data(), 1, length, out);
    std::fprintf(out, "%s (has %d files)\n",
                 CleanName(node.name, glyphs.utf8, clean.data()),
                 node.fileCount);

    if (firstChild[i] != 0) {
      std::size_t childPrefix = frame.prefixLength;
      if (node.level >= 1) {
        const char* column = later ? glyphs.column : glyphs.blank;
        const std::size_t size = std::strlen(column);
        std::memcpy(prefix.data() + childPrefix, column, size);
        childPrefix += size;
      }
      stack.push_back({firstChild[i], childPrefix});
    }
  }
}
