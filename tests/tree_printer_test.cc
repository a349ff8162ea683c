/*
 * Prints node tables and compares the bytes with three sources: fixed listings, a literal
 * reference printer fed random tables, and hand-written lines for odd names and counts. Tests
 * append rows to a NodeTable, set the file count on the newest row, pick glyphs by character set
 * name and capture what PrintTree writes. Rows refer to their parents by index, so a parent has to
 * be in the table before its children.
 */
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
#include "tree/character_sets.h"

namespace {

// The parent is an index into the same list, or -1 for the root, and must name an earlier row
// because Fill reads that row's level.
struct Row {
  const char* name;
  int parent;
  int fileCount;
};

// Rows in table order; levels follow from the parents.
void Fill(NodeTable& table, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // In the "deeper" case A1X names row 4 (A1, level 2) as its parent and so gets level 3.
    const int level = row.parent < 0 ? 0 : table[row.parent].level + 1;
    // ASSERT_TRUE returns from the enclosing function without a value, so this helper has to be
    // void.
    ASSERT_TRUE(AppendNode(table, row.name, level, row.parent));
    // AppendNode takes no file count, so it is set afterwards on the row just added, the last one.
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
  // Every set the table knows, and one it does not.
  const std::pair<const char*, const GlyphText*> sets[] = {
      {"UTF-8", &kUtf8Text},     {"IBM437", &kCp437Text},
      {"IBM850", &kCp437Text},   {"ISO-8859", &kAsciiText},
      {"US-ASCII", &kAsciiText}, {"KOI8-R", &kAsciiText}};
  // The table is rebuilt for each set. One expected listing serves them all, since RenderListing
  // redraws its connectors with the text of the set under test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [set, text] : sets) {
      SCOPED_TRACE(set);
      NodeTable table;
      Fill(table, c.rows);
      EXPECT_EQ(Print(table, CharacterSetGlyphs(set)),
                RenderListing(c.expected, *text));
    }
  }
}

// A random table of the shape a scan makes: each directory's subdirectories
// appended as one run, then each of them expanded in turn.
void Expand(NodeTable& table, int index, std::mt19937& random, int limit) {
  // The new children occupy the indices from first up to end. With only the root in the table and
  // three children drawn, that is 1 to 3, and expanding child 1 appends from index 4 on.
  const int first = table.count();
  const int children = std::uniform_int_distribution<int>(0, 4)(random);
  // Besides plain names there are control bytes, U+009B and the override U+202E written in UTF-8,
  // and bytes that are not valid UTF-8, so the sets differ in what they must mark. The modulus
  // below has to match the number of names.
  static const char* const kNames[] = {
      "A",       "bin",     "x y",       "\xC3\xA9t\xC3\xA9",
      "\t",      "ok\x1b",  "\xC2\x9Bz", "r\xE2\x80\xAEl",
      "bad\xFF", "\x9F\xE9"};
  // The limit is on the whole table, not on one directory, so it also ends the recursion: once the
  // table is full, no call adds a child.
  for (int k = 0; k < children && table.count() < limit; ++k) {
    ASSERT_TRUE(AppendNode(table, kNames[random() % 10], table[index].level + 1,
                           index));
    table[table.count() - 1].fileCount = static_cast<int>(random() % 5);
  }
  // The end is taken before recursing because each call grows the table. Testing count() in the
  // loop would expand grandchildren a second time and break the one-run-per-directory shape.
  const int end = table.count();
  for (int child = first; child < end; ++child) {
    Expand(table, child, random, limit);
  }
}

TEST(TreePrinter, MatchesTheLiteralAlgorithmOnRandomTables) {
  // A fixed seed makes the engine repeat its sequence, so a failing round can be run again.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    NodeTable table;
    ASSERT_TRUE(AppendNode(table, "D:\\", 0, -1));
    // Limits run from 1 to 150 and then start over. In round 0 the limit is 1, which leaves the
    // root alone.
    Expand(table, 0, random, 1 + round % 150);

    // The last three sets all draw in ASCII but read names differently: as ISO-8859, as UTF-8 or
    // as raw bytes.
    const std::pair<const char*, literal::Glyphs> encodings[] = {
        {"IBM437", literal::Cp437()},
        {"IBM850", literal::Cp437()},
        {"UTF-8", literal::Utf8()},
        {"ISO-8859", literal::Ascii(literal::Names::kIso8859)},
        {"US-ASCII", literal::Ascii(literal::Names::kUtf8)},
        {"KOI8-R", literal::Ascii(literal::Names::kRaw)}};
    for (const auto& [set, literalGlyphs] : encodings) {
      literal::Table reference;
      // Rows are copied in index order, so the parent indices mean the same in the reference
      // table.
      for (int i = 0; i < table.count(); ++i) {
        const DirNode& node = table[i];
        reference.entries.push_back(
            {node.name, node.level, node.parent, node.fileCount, false});
      }
      std::string expected;
      literal::PrintTree(reference, -1, literalGlyphs, expected);
      // ASSERT ends the test at the first table that differs, rather than reporting one mismatch
      // after another.
      ASSERT_EQ(Print(table, CharacterSetGlyphs(set)), expected) << set;
    }
  }
}

// Each line is written as the format "%s (has %d files)\n" would, after its
// columns and connector, with control characters shown as '?'.
TEST(PrintLine, NameAndCountAsTheLineFormatWritesThem) {
  struct Case {
    const char* name;
    std::int32_t fileCount;
    const char* set;
    const char* expected;
  };
  // Some literals are split because a hex escape takes every hex digit that follows: "\x01b" in
  // one piece would be the single byte 1B, not 01 and a 'b'.
  const Case cases[] = {
      {"DOS", 0, "UTF-8", "DOS (has 0 files)\n"},
      {"one", 1, "IBM437", "one (has 1 files)\n"},
      {"ten", 10, "KOI8-R", "ten (has 10 files)\n"},
      {"big", std::numeric_limits<std::int32_t>::max(), "UTF-8",
       "big (has 2147483647 files)\n"},
      {"a\x01"
       "b\x7F",
       12, "UTF-8", "a?b? (has 12 files)\n"},
      // C2 85 is U+0085 in UTF-8, but two plain bytes in code page 437.
      {"c\xC2\x85"
       "d",
       3, "UTF-8", "c?d (has 3 files)\n"},
      {"c\xC2\x85"
       "d",
       3, "IBM437",
       "c\xC2\x85"
       "d (has 3 files)\n"},
      {"c\xC2\x85"
       "d",
       3, "ISO-8859", "c\xC2?d (has 3 files)\n"},
      // The C locale's ASCII reads names as UTF-8; an unknown set keeps bytes.
      {"c\xC2\x85"
       "d",
       3, "US-ASCII", "c?d (has 3 files)\n"},
      {"c\xC2\x85"
       "d",
       3, "KOI8-R",
       "c\xC2\x85"
       "d (has 3 files)\n"},
      {"\xC3\xA9t\xC3\xA9 2024", 7, "UTF-8",
       "\xC3\xA9t\xC3\xA9 2024 (has 7 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    NodeTable table;
    // A lone root has neither columns nor connector, so the output is exactly the name and count.
    ASSERT_TRUE(AppendNode(table, c.name, 0, -1));
    table[0].fileCount = c.fileCount;
    EXPECT_EQ(Print(table, CharacterSetGlyphs(c.set)), c.expected) << c.set;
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
    // In a single chain the row index equals the level, so the parent is level - 1.
    ASSERT_TRUE(AppendNode(table, longName, level, level - 1));
    table[level].fileCount = level;
    // Each directory is its parent's last child, so its connector is the corner C0 and the column
    // below it is blank. The columns grow only after the line is built: level 1 has none, level 3
    // has eight spaces and level 40 has 156.
    expected += columns + "\xC0\xC4\xC4\xC4" + longName + " (has " +
                std::to_string(level) + " files)\n";
    columns += "    ";
  }
  EXPECT_EQ(Print(table, CharacterSetGlyphs("IBM437")), expected);
}

}  // namespace
