#include "tree/dir_table.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <new>
#include <string>

namespace {

TEST(DirTable, RootIsTheFirstEntry) {
  NodeTable table;
  CreateTable(table);
  AppendNode(table, "\\", 0, -1);
  ASSERT_EQ(table.count, 1);
  EXPECT_STREQ(table.entries[0].name, "\\");
  EXPECT_EQ(table.entries[0].level, 0);
  EXPECT_EQ(table.entries[0].parent, -1);
  EXPECT_EQ(table.entries[0].fileCount, 0);
  EXPECT_FALSE(table.entries[0].printed);
}

TEST(DirTable, ManyAppendsKeepIndicesParentsLevelsAndNames) {
  NodeTable table;
  CreateTable(table);
  AppendNode(table, "D:\\", 0, -1);
  constexpr int kCount = 200'000;
  for (int i = 1; i < kCount; ++i) {
    // Lengths up to past the arena's block size, so names span many blocks.
    const std::string name(static_cast<std::size_t>(1 + (i * 37) % 300),
                           'a' + i % 26);
    AppendNode(table, name, i % 9, (i - 1) / 3);
  }
  AppendNode(table, std::string(100'000, 'L'), 1, 0);
  ASSERT_EQ(table.count, kCount + 1);
  EXPECT_GE(table.capacity, table.count);
  for (int i = 1; i < kCount; ++i) {
    const DirNode& node = table.entries[i];
    ASSERT_EQ(node.parent, (i - 1) / 3);
    ASSERT_EQ(node.level, i % 9);
    ASSERT_EQ(std::string(node.name),
              std::string(static_cast<std::size_t>(1 + (i * 37) % 300),
                          'a' + i % 26));
  }
  EXPECT_EQ(std::string(table.entries[kCount].name), std::string(100'000, 'L'));
  ReleaseTable(table);
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(table.entries, nullptr);
}

TEST(DirTable, FileCountsStopAtTheLargestValue) {
  NodeTable table;
  CreateTable(table);
  AppendNode(table, "\\", 0, -1);
  table.entries[0].fileCount = 2'147'483'646;
  CountFile(table, 0);
  CountFile(table, 0);
  EXPECT_EQ(table.entries[0].fileCount, 2'147'483'647);
}

// Caps the address space a little above what the process uses now.
void LimitAddressSpace(std::size_t headroom) {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + headroom;
  const rlimit cap{limit, limit};
  setrlimit(RLIMIT_AS, &cap);
}

using DirTableDeathTest = testing::Test;

TEST_F(DirTableDeathTest, RunningOutOfMemoryEndsTheProcessWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LimitAddressSpace(64 << 20);
        NodeTable table;
        CreateTable(table);
        for (;;) AppendNode(table, std::string(200, 'x'), 1, 0);
      },
      testing::ExitedWithCode(255), "^Out of Memory\n$");
  EXPECT_EXIT(
      {
        LimitAddressSpace(64 << 20);
        std::set_new_handler(OutOfMemory);
        std::string grow;
        for (;;) grow.append(1 << 20, 'x');
      },
      testing::ExitedWithCode(255), "^Out of Memory\n$");
}

}  // namespace
