#include "tree/tree_printer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tree/block_writer.h"

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr char kHas[] = " (has ";
constexpr char kFiles[] = " files)\n";
// " (has ", the longest 32-bit count with its sign, " files)\n".
constexpr std::size_t kTailRoom = sizeof kHas - 1 + 11 + sizeof kFiles - 1;

// Writes one line: the prefix, the name as it may be shown, the count.
void WriteLine(BlockWriter& writer, const char* prefix, std::size_t length,
               const DirNode& node, const TreeGlyphs& glyphs, char* scratch) {
  const std::size_t nameLength = std::strlen(node.name);
  if (length + nameLength + kTailRoom > writer.capacity()) {
    writer.WriteDirect(prefix, length);
    length = 0;
  }
  char* p = writer.Reserve(length + nameLength + kTailRoom);
  std::memcpy(p, prefix, length);
  p = AppendShownName(p + length, node.name, nameLength, glyphs, scratch);
  std::memcpy(p, kHas, sizeof kHas - 1);
  p = AppendCount(p + sizeof kHas - 1, node.fileCount);
  std::memcpy(p, kFiles, sizeof kFiles - 1);
  writer.Commit(p + sizeof kFiles - 1);
}

// Writes `piece` into `prefix` at `at`; returns where the prefix now ends.
std::size_t PutPiece(std::vector<char>& prefix, std::size_t at,
                     const char* piece) {
  const std::size_t size = std::strlen(piece);
  std::memcpy(prefix.data() + at, piece, size);
  return at + size;
}

// Where the printer is in one run of siblings: the next entry to print
// (-1 when the run is done) and the length of the columns in front of it.
struct Frame {
  std::int32_t next;
  std::size_t prefixLength;
};

// True if an entry after `index` has `parent` as its parent. `index` must be
// a child of `parent`: siblings form one run, so only the next entry is read.
bool HasLaterSibling(const NodeTable& table, std::int32_t parent,
                     std::int32_t index) {
  return index + 1 < table.count() && table[index + 1].parent == parent;
}

}  // namespace

char* AppendShownName(char* out, const char* name, std::size_t length,
                      const TreeGlyphs& glyphs, char* scratch) {
  const NameConversion& conversion = glyphs.conversion;
  if (conversion.convert == nullptr) {
    return AppendCleanName(out, name, length, glyphs.names);
  }
  const char* end = AppendCleanName(scratch, name, length, NameMode::kUtf8);
  return conversion.convert(out, scratch, end - scratch, conversion.codePage);
}

int PrintTree(const NodeTable& table, std::FILE* out,
              const TreeGlyphs& glyphs) {
  const std::int32_t count = table.count();
  if (count == 0) return 0;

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
  std::vector<Frame> stack;
  stack.reserve(static_cast<std::size_t>(maxLevel) + 2);
  BlockWriter writer(out, std::max(kBlockSize, longestName + kTailRoom));
  std::vector<char> scratch(glyphs.conversion.convert != nullptr ? longestName
                                                                 : 0);

  WriteLine(writer, prefix.data(), 0, table[0], glyphs, scratch.data());
  if (firstChild[0] != 0) stack.push_back({firstChild[0], 0});

  while (!stack.empty() && writer.error() == 0) {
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
      length =
          PutPiece(prefix, length, later ? glyphs.junction : glyphs.corner);
    }
    WriteLine(writer, prefix.data(), length, node, glyphs, scratch.data());

    if (firstChild[i] != 0) {
      std::size_t childPrefix = frame.prefixLength;
      if (node.level >= 1) {
        childPrefix =
            PutPiece(prefix, childPrefix, later ? glyphs.column : glyphs.blank);
      }
      stack.push_back({firstChild[i], childPrefix});
    }
  }
  writer.Flush();
  return writer.error();
}
