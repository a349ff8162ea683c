/*
 * Checks that a NodeTable keeps each entry's name, level and parent readable by index while it
 * grows, and that counting files stops at the largest value instead of overflowing.
 */
#include "tree/dir_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DirTable, RootIsTheFirstEntry) {
  NodeTable table;
  EXPECT_EQ(table.count(), 0);
  ASSERT_TRUE(AppendNode(table, "\\", 0, -1));
  ASSERT_EQ(table.count(), 1);
  EXPECT_STREQ(table[0].name, "\\");
  EXPECT_EQ(table[0].level, 0);
  EXPECT_EQ(table[0].parent, -1);
  EXPECT_EQ(table[0].fileCount, 0);
}

TEST(DirTable, ManyAppendsKeepIndicesParentsLevelsAndNames) {
  NodeTable table;
  ASSERT_TRUE(AppendNode(table, "D:\\", 0, -1));
  constexpr int kCount = 200'000;
  // The parent index (i - 1) / 3 is always below i, so each entry refers to one already appended.
  for (int i = 1; i < kCount; ++i) {
    // Lengths up to past the arena's block size, so names span many blocks.
    const std::string name(static_cast<std::size_t>(1 + (i * 37) % 300),
                           'a' + i % 26);
    ASSERT_TRUE(AppendNode(table, name, i % 9, (i - 1) / 3));
  }
  ASSERT_TRUE(AppendNode(table, std::string(100'000, 'L'), 1, 0));
  ASSERT_EQ(table.count(), kCount + 1);
  // Reading back starts only after the last append, so a name or index disturbed by later growth
  // shows up here.
  for (int i = 1; i < kCount; ++i) {
    const DirNode& node = table[i];
    ASSERT_EQ(node.parent, (i - 1) / 3);
    ASSERT_EQ(node.level, i % 9);
    ASSERT_EQ(std::string(node.name),
              std::string(static_cast<std::size_t>(1 + (i * 37) % 300),
                          'a' + i % 26));
  }
  EXPECT_EQ(std::string(table[kCount].name), std::string(100'000, 'L'));
}

TEST(DirTable, FileCountsStopAtTheLargestValue) {
  NodeTable table;
  ASSERT_TRUE(AppendNode(table, "\\", 0, -1));
  // One below the limit: the first CountFile reaches it and the second must leave it there.
  table[0].fileCount = 2'147'483'646;
  CountFile(table, 0);
  CountFile(table, 0);
  EXPECT_EQ(table[0].fileCount, 2'147'483'647);
}

}  // namespace
