// The host's directory search on wide trees: many entries in one directory.
// Deep trees, under a small stack and few descriptors, are listed in
// descriptor_limit_test.cc.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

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

}  // namespace
}  // namespace host_test
