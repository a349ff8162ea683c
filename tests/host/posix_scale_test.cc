// The host's directory search on large and deep trees: many entries in one
// directory, trees deeper than PATH_MAX, a small stack and few descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/small_stack.h"
#include "tests/support/tree_shapes.h"

namespace host_test {
namespace {

TEST(PosixScaleTest, DirectoryWithManyFilesIsCountedWhole) {
  TempTree tree;
  MakeFiles(tree.path(), 20000, "a");
  MakeDir(tree / "sub-a");
  MakeFiles(tree / "sub-a", 3);
  MakeFiles(tree.path(), 30000, "b");
  MakeDir(tree / "sub-b");
  MakeFiles(tree.path(), 20000, "c");

  std::string expected = Line("", "\\", 70000);
  const std::vector<std::string> order =
      InReadOrder(tree.path(), {"sub-a", "sub-b"});
  expected += Siblings("", {{order[0], order[0] == "sub-a" ? 3 : 0},
                            {order[1], order[1] == "sub-a" ? 3 : 0}});

  const ChildResult run = ListTree(tree.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameListing(run.out, expected));
}

// Some of the siblings hold files, so a directory listed in another's place
// shows.
TEST(PosixScaleTest, ManySiblingDirectoriesKeepReadOrder) {
  constexpr int kSiblings = 40000;
  TempTree tree;
  std::map<std::string, int> files;
  for (int k = 0; k < kSiblings; ++k) {
    const std::string name = "d" + std::to_string(k);
    MakeDir(tree / name);
    files[name] = k % 1000 == 0 ? k / 1000 % 7 + 1 : 0;
    if (files[name] != 0) MakeFiles(tree / name, files[name]);
  }

  std::vector<Shown> run;
  for (const std::string& name : ReadOrder(tree.path())) {
    run.push_back({name, files.at(name)});
  }
  const std::string expected = Line("", "\\", 0) + Siblings("", run);

  const ChildResult listing = ListTree(tree.path());
  EXPECT_EQ(listing.exitCode, 0) << listing.err;
  EXPECT_TRUE(SameListing(listing.out, expected));
}

// A chain of `depth` directories named "level<k>"; `files` gives the number
// of files at some levels.
void MakeChain(const std::string& dir, int depth,
               const std::map<int, int>& files) {
  MakeSpine(dir, depth, [&](int dirFd, int level) {
    const auto count = files.find(level);
    for (int f = 0; count != files.end() && f < count->second; ++f) {
      const std::string file = "f" + std::to_string(f);
      const int fd = openat(dirFd, file.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  });
}

TEST(PosixScaleTest, ChainDeeperThanPathMaxUnderSmallStackAndFewDescriptors) {
  constexpr int kDepth = 4000;
  const std::map<int, int> files = {{1, 1}, {17, 2}, {2000, 3}, {kDepth, 4}};
  TempTree tree;
  MakeChain(tree.path(), kDepth, files);
  static_assert(kDepth * sizeof("level") > PATH_MAX);

  std::string expected = Line("", "\\", 0);
  for (int k = 1; k <= kDepth; ++k) {
    const auto count = files.find(k);
    expected += Line(std::string(4 * (k - 1), ' ') + kCorner,
                     "level" + std::to_string(k),
                     count == files.end() ? 0 : count->second);
  }

  // At 8 descriptors opening runs out on the way down and the chain must
  // let go of what it holds.
  for (const rlim_t openFiles : {32, 8}) {
    SCOPED_TRACE(std::to_string(openFiles) + " descriptors");
    Limits limits;
    limits.openFiles = openFiles;
    const ChildResult run = ListTree(tree.path(), limits, kSmallStack);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(SameListing(run.out, expected));
  }
}

// A spine of directories with a side branch at every level: the scan goes
// to the bottom of the spine with its descriptors dropped on the way, then
// comes back up for the side branches in turn, each reached again from
// whatever it still holds.
struct Comb {
  static constexpr int kDepth = 150;
  static std::string Spine(int k) { return "spine" + std::to_string(k); }
  static std::string Side(int k) { return "side" + std::to_string(k); }
  static std::string Leaf(int k) { return "leaf" + std::to_string(k); }
};

void MakeComb(const TempTree& tree) {
  std::string path = tree.path();
  for (int k = 0; k < Comb::kDepth; ++k) {
    MakeDir(path + "/" + Comb::Side(k));
    MakeFiles(path + "/" + Comb::Side(k), k % 5 + 1);
    MakeDir(path + "/" + Comb::Side(k) + "/" + Comb::Leaf(k));
    MakeFiles(path + "/" + Comb::Side(k) + "/" + Comb::Leaf(k), k % 3);
    path += "/" + Comb::Spine(k);
    MakeDir(path);
  }
}

// What the test knows of each line of the comb's listing without printing
// it: its depth, its connector and its count.
struct CombLine {
  int level;
  bool last;
  int files;
};

std::map<std::string, CombLine> CombLines(const TempTree& tree) {
  std::map<std::string, CombLine> lines;
  std::string path = tree.path();
  for (int k = 0; k < Comb::kDepth; ++k) {
    const std::vector<std::string> order =
        InReadOrder(path, {Comb::Spine(k), Comb::Side(k)});
    const bool spineLast = order.back() == Comb::Spine(k);
    lines[Comb::Spine(k)] = {k + 1, spineLast, 0};
    lines[Comb::Side(k)] = {k + 1, !spineLast, k % 5 + 1};
    lines[Comb::Leaf(k)] = {k + 2, true, k % 3};
    path += "/" + Comb::Spine(k);
  }
  return lines;
}

void ExpectCombListing(const std::string& listing,
                       const std::map<std::string, CombLine>& want) {
  const std::vector<std::string> lines = Lines(listing);
  ASSERT_EQ(lines.size(), want.size() + 1);
  EXPECT_EQ(lines[0], "\\ (has 0 files)");
  std::map<std::string, int> seen;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    const std::size_t nameStart = line.find_first_not_of("\xB3\xC3\xC0\xC4 ");
    const std::size_t nameEnd = line.find(' ', nameStart);
    ASSERT_GE(nameStart, 4u) << line;
    ASSERT_NE(nameEnd, std::string::npos) << line;
    const std::string name = line.substr(nameStart, nameEnd - nameStart);
    ASSERT_EQ(want.count(name), 1u) << line;
    const CombLine& expected = want.at(name);
    SCOPED_TRACE(name);
    EXPECT_EQ(nameStart, 4u * expected.level);
    EXPECT_EQ(line.substr(nameStart - 4, 4),
              expected.last ? kCorner : kJunction);
    EXPECT_EQ(line.substr(nameEnd),
              " (has " + std::to_string(expected.files) + " files)");
    EXPECT_EQ(++seen[name], 1);
  }
}

// 32 is the limit the host decisions name; 8 leaves no room for the
// descriptors the chain would like to hold, so opening fails on the way.
TEST(PosixScaleTest, CombListsTheSameUnderFewDescriptors) {
  TempTree tree;
  MakeComb(tree);
  const ChildResult free = ListTree(tree.path());
  ASSERT_EQ(free.exitCode, 0) << free.err;
  ExpectCombListing(free.out, CombLines(tree));

  for (const rlim_t openFiles : {32, 8}) {
    SCOPED_TRACE(std::to_string(openFiles) + " descriptors");
    Limits limits;
    limits.openFiles = openFiles;
    const ChildResult bounded = ListTree(tree.path(), limits);
    EXPECT_EQ(bounded.exitCode, 0) << bounded.err;
    EXPECT_TRUE(SameListing(bounded.out, free.out));
  }
}

}  // namespace
}  // namespace host_test
