#include "tree/tree_printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/examples.h"
#include "tests/support/glyphs.h"
#include "tests/support/literal_reference.h"

namespace {

struct Row {
  const char* name;
  int parent;
  int fileCount;
};

// Rows in table order; levels follow from the parents.
void Fill(NodeTable& table, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const int level = row.parent < 0 ? 0 : table[row.parent].level + 1;
    ASSERT_TRUE(AppendNode(table, row.name, level, row.parent));
    table[table.count() - 1].fileCount = row.fileCount;
  }
}

std::string Print(const NodeTable& table, const TreeGlyphs& glyphs) {
  return Capture([&](std::FILE* out) { PrintTree(table, out, glyphs); });
}

TEST(TreePrinter, PrintsTheTwoExamplesInEachEncoding) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    const char* expected;
  };
  const Case cases[] = {
      {"dos and util",
       {{"D:\\", -1, 3}, {"DOS", 0, 10}, {"UTIL", 0, 0}, {"SUB", 1, 2}},
       kDosAndUtilListing},
      {"deeper",
       {{"D:\\", -1, 0},
        {"A", 0, 0},
        {"B", 0, 0},
        {"K", 0, 0},
        {"A1", 1, 0},
        {"A2", 1, 0},
        {"A1X", 4, 0},
        {"A1Y", 4, 0},
        {"A1XQ", 6, 0},
        {"B1", 2, 0},
        {"B1P", 9, 0},
        {"B1R", 9, 0},
        {"B1PZ", 10, 0},
        {"K1", 3, 0},
        {"K1R", 13, 0},
        {"K1RM", 14, 1}},
       kDeeperListing},
      {"root alone", {{"\\", -1, 0}}, "\\ (has 0 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeTable utf8;
    Fill(utf8, c.rows);
    EXPECT_EQ(Print(utf8, kUtf8Glyphs), RenderListing(c.expected, kUtf8Text));
    NodeTable cp437;
    Fill(cp437, c.rows);
    EXPECT_EQ(Print(cp437, kCp437Glyphs),
              RenderListing(c.expected, kCp437Text));
    for (const TreeGlyphs* ascii : {&kAsciiGlyphs, &kIso8859Glyphs}) {
      NodeTable table;
      Fill(table, c.rows);
      EXPECT_EQ(Print(table, *ascii), RenderListing(c.expected, kAsciiText));
    }
  }
}

// A random table of the shape a scan makes: each directory's subdirectories
// appended as one run, then each of them expanded in turn.
void Expand(NodeTable& table, int index, std::mt19937& random, int limit) {
  const int first = table.count();
  const int children = std::uniform_int_distribution<int>(0, 4)(random);
  static const char* const kNames[] = {
      "A",       "bin",     "x y",       "\xC3\xA9t\xC3\xA9",
      "\t",      "ok\x1b",  "\xC2\x9Bz", "r\xE2\x80\xAEl",
      "bad\xFF", "\x9F\xE9"};
  for (int k = 0; k < children && table.count() < limit; ++k) {
    ASSERT_TRUE(AppendNode(table, kNames[random() % 10], table[index].level + 1,
                           index));
    table[table.count() - 1].fileCount = static_cast<int>(random() % 5);
  }
  const int end = table.count();
  for (int child = first; child < end; ++child) {
    Expand(table, child, random, limit);
  }
}

TEST(TreePrinter, MatchesTheLiteralAlgorithmOnRandomTables) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    NodeTable table;
    ASSERT_TRUE(AppendNode(table, "D:\\", 0, -1));
    Expand(table, 0, random, 1 + round % 150);

    const std::pair<const TreeGlyphs*, literal::Glyphs> encodings[] = {
        {&kCp437Glyphs, literal::Cp437()},
        {&kUtf8Glyphs, literal::Utf8()},
        {&kAsciiGlyphs, literal::Ascii(literal::Names::kRaw)},
        {&kIso8859Glyphs, literal::Ascii(literal::Names::kIso8859)}};
    for (const auto& [glyphs, literalGlyphs] : encodings) {
      literal::Table reference;
      for (int i = 0; i < table.count(); ++i) {
        const DirNode& node = table[i];
        reference.entries.push_back(
            {node.name, node.level, node.parent, node.fileCount, false});
      }
      std::string expected;
      literal::PrintTree(reference, -1, literalGlyphs, expected);
      ASSERT_EQ(Print(table, *glyphs), expected);
    }
  }
}

// Each line is written as the format "%s (has %d files)\n" would, after its
// columns and connector, with control characters shown as '?'.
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
      {"a\x01"
       "b\x7F",
       12, &kUtf8Glyphs, "a?b? (has 12 files)\n"},
      // C2 85 is U+0085 in UTF-8, but two plain bytes in code page 437.
      {"c\xC2\x85"
       "d",
       3, &kUtf8Glyphs, "c?d (has 3 files)\n"},
      {"c\xC2\x85"
       "d",
       3, &kCp437Glyphs,
       "c\xC2\x85"
       "d (has 3 files)\n"},
      {"c\xC2\x85"
       "d",
       3, &kIso8859Glyphs, "c\xC2?d (has 3 files)\n"},
      {"\xC3\xA9t\xC3\xA9 2024", 7, &kUtf8Glyphs,
       "\xC3\xA9t\xC3\xA9 2024 (has 7 files)\n"},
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

}  // namespace
