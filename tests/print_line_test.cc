// The printer writes each line as the format "%s (has %d files)\n" would,
// after its columns and connector, with control characters shown as '?'.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tests/capture.h"
#include "tree/dir_table.h"
#include "tree/tree_printer.h"

namespace {

std::string Print(const NodeTable& table, const TreeGlyphs& glyphs) {
  return Capture([&](std::FILE* out) { PrintTree(table, out, glyphs); });
}

TEST(PrintLine, NameAndCountAsTheLineFormatWritesThem) {
  struct Case {
    const char* name;
    std::int32_t fileCount;
    const TreeGlyphs* glyphs;
    const char* expected;
  };
  const Case cases[] = {
      {"DOS", 0, &kUtf8Glyphs, "DOS (has 0 files)\n"},
      {"one", 1, &kCp437Glyphs, "one (has 1 files)\n"},
      {"ten", 10, &kAsciiGlyphs, "ten (has 10 files)\n"},
      {"big", std::numeric_limits<std::int32_t>::max(), &kUtf8Glyphs,
       "big (has 2147483647 files)\n"},
      {"a\x01" "b\x7F", 12, &kUtf8Glyphs, "a?b? (has 12 files)\n"},
      // C2 85 is U+0085 in UTF-8, but two plain bytes in code page 437.
      {"c\xC2\x85" "d", 3, &kUtf8Glyphs, "c?d (has 3 files)\n"},
      {"c\xC2\x85" "d", 3, &kCp437Glyphs, "c\xC2\x85" "d (has 3 files)\n"},
      {"c\xC2\x85" "d", 3, &kIso8859Glyphs, "c\xC2?d (has 3 files)\n"},
      {"\xC3\xA9t\xC3\xA9 2024", 7, &kUtf8Glyphs, "\xC3\xA9t\xC3\xA9 2024 (has 7 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    NodeTable table;
    ASSERT_TRUE(AppendNode(table, c.name, 0, -1));
    table[0].fileCount = c.fileCount;
    EXPECT_EQ(Print(table, *c.glyphs), c.expected);
  }
}

TEST(PrintLine, LongNamesDeepDownKeepTheirColumns) {
  // Names longer than any buffer a line might be given by guess, on a chain
  // where every level adds a column.
  const std::string longName(255, 'n');
  NodeTable table;
  ASSERT_TRUE(AppendNode(table, "D:\\", 0, -1));
  std::string expected = "D:\\ (has 0 files)\n";
  std::string columns;
  for (std::int32_t level = 1; level <= 40; ++level) {
    ASSERT_TRUE(AppendNode(table, longName, level, level - 1));
    table[level].fileCount = level;
    expected += columns + "\xC0\xC4\xC4\xC4" + longName + " (has " +
                std::to_string(level) + " files)\n";
    columns += "    ";
  }
  EXPECT_EQ(Print(table, kCp437Glyphs), expected);
}

// A stream that takes `room` bytes and then fails with ENOSPC, recording the
// size of each write it is asked for.
struct FailingSink {
  std::size_t room;
  std::size_t taken = 0;
  std::vector<std::size_t> writes;
};

std::FILE* OpenSink(FailingSink& sink) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    auto& s = *static_cast<FailingSink*>(cookie);
    s.writes.push_back(size);
    if (s.taken + size > s.room) {
      errno = ENOSPC;
      return -1;
    }
    s.taken += size;
    return static_cast<ssize_t>(size);
  };
  std::FILE* stream = fopencookie(&sink, "w", io);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

TEST(PrintLine, LinesGoOutInLargeBlocksUntilAWriteFails) {
  NodeTable table;
  ASSERT_TRUE(AppendNode(table, "\\", 0, -1));
  for (int k = 0; k < 20000; ++k) ASSERT_TRUE(AppendNode(table, "dir", 1, 0));
  const std::string whole = Print(table, kAsciiGlyphs);
  ASSERT_GT(whole.size(), 400'000u);

  struct Case {
    const char* label;
    std::size_t room;
    int error;
  };
  const Case cases[] = {
      {"room for all", whole.size(), 0},
      {"full at once", 0, ENOSPC},
      {"full half way", whole.size() / 2, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FailingSink sink;
    sink.room = c.room;
    std::FILE* stream = OpenSink(sink);
    EXPECT_EQ(PrintTree(table, stream, kAsciiGlyphs), c.error);
    std::fclose(stream);
    std::size_t offered = 0;
    for (std::size_t size : sink.writes) offered += size;
    if (c.error != 0) {
      // The listing stops at the block that failed (which stdio may try
      // again in smaller pieces), not at the end of the tree.
      EXPECT_LE(offered, sink.taken + 2 * 65'536);
    } else {
      // Blocks of many lines, not one write per line.
      EXPECT_LE(sink.writes.size(), whole.size() / 16'384 + 1);
      EXPECT_EQ(sink.taken, whole.size());
    }
  }
}

}  // namespace
