// The printer writes each line as the format "%s (has %d files)\n" would,
// after its columns and connector, with control characters shown as '?'.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "tests/support/capture.h"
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
    bool utf8;
    const char* expected;
  };
  const Case cases[] = {
      {"DOS", 0, true, "DOS (has 0 files)\n"},
      {"one", 1, false, "one (has 1 files)\n"},
      {"big", std::numeric_limits<std::int32_t>::max(), true,
       "big (has 2147483647 files)\n"},
      {"a\x01" "b\x7F", 12, true, "a?b? (has 12 files)\n"},
      // C2 85 is U+0085 in UTF-8, but two plain bytes in code page 437.
      {"c\xC2\x85" "d", 3, true, "c?d (has 3 files)\n"},
      {"c\xC2\x85" "d", 3, false, "c\xC2\x85" "d (has 3 files)\n"},
      {"\xC3\xA9t\xC3\xA9 2024", 7, true, "\xC3\xA9t\xC3\xA9 2024 (has 7 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    NodeTable table;
    ASSERT_TRUE(AppendNode(table, c.name, 0, -1));
    table[0].fileCount = c.fileCount;
    EXPECT_EQ(Print(table, c.utf8 ? kUtf8Glyphs : kCp437Glyphs), c.expected);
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

}  // namespace
