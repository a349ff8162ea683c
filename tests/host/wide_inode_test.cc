// Inode numbers above 2^32, as an overlayfs with xino=on gives them: its
// lower layer's directories carry the layer in the top bits. A scan that
// kept 32 bits of them would take a directory of the upper layer for an
// ancestor of the same low bits, a loop, and leave it out.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/mount_namespace.h"

namespace {

using namespace host_test;

constexpr int kLowerDepth = 30;
constexpr int kUpperDepth = 30;

bool Mount(const char* type, const std::string& at, const std::string& data) {
  if (mount("veldrix-test", at.c_str(), type, 0, data.c_str()) == 0) {
    return true;
  }
  std::perror((std::string("mount ") + type + " " + data).c_str());
  return false;
}

// The chain below `drive`: the lower layer's d0/d1/..., then the upper
// layer's u0/u1/... below its deepest directory.
std::vector<std::string> ChainPaths(const std::string& drive) {
  std::vector<std::string> paths;
  std::string path = drive;
  for (int k = 0; k < kLowerDepth; ++k) {
    paths.push_back(path += "/d" + std::to_string(k));
  }
  for (int k = 0; k < kUpperDepth; ++k) {
    paths.push_back(path += "/u" + std::to_string(k));
  }
  return paths;
}

// Whether a directory of the chain has the low 32 bits of an ancestor's
// inode number but not the whole number, and some number needs more than
// 32 bits: what the tree is made to show.
bool ChainHasWideTwins(const std::vector<std::string>& paths) {
  std::vector<std::uint64_t> seen;
  bool wide = false;
  bool twins = false;
  for (const std::string& path : paths) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    const auto ino = static_cast<std::uint64_t>(st.st_ino);
    wide = wide || ino >> 32 != 0;
    for (std::uint64_t above : seen) {
      twins = twins ||
              (above != ino && (above & 0xFFFFFFFFu) == (ino & 0xFFFFFFFFu));
    }
    seen.push_back(ino);
  }
  return wide && twins;
}

TEST(WideInodeTest, NumbersAboveTwoToTheThirtySecondAreComparedWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an overlayfs needs root";
  TempTree tree;
  for (const char* dir : {"lower", "rw", "drive"}) MakeDir(tree / dir);
  const std::string lower = tree / "lower";
  const std::string rw = tree / "rw";
  const std::string drive = tree / "drive";
  const std::vector<std::string> paths = ChainPaths(drive);

  const ChildResult run = RunInChild([&] {
    if (!EnterPrivateMountNamespace() || !Mount("tmpfs", lower, "size=1m") ||
        !Mount("tmpfs", rw, "size=1m")) {
      return kChildSkipped;
    }
    std::string path = lower;
    for (int k = 0; k < kLowerDepth; ++k) {
      path += "/d" + std::to_string(k);
      if (mkdir(path.c_str(), 0755) != 0) return 126;
      MakeFile(path + "/file");
    }
    if (mkdir((rw + "/upper").c_str(), 0755) != 0 ||
        mkdir((rw + "/work").c_str(), 0755) != 0) {
      return 126;
    }
    if (!Mount("overlay", drive,
               "lowerdir=" + lower + ",upperdir=" + rw +
                   "/upper,workdir=" + rw + "/work,xino=on")) {
      return kChildSkipped;
    }
    for (std::size_t k = kLowerDepth; k < paths.size(); ++k) {
      if (mkdir(paths[k].c_str(), 0755) != 0) return 126;
      MakeFiles(paths[k], 2);
    }
    if (!ChainHasWideTwins(paths)) {
      std::fputs(
          "the overlay gave no inode numbers above 2^32 that share "
          "their low 32 bits with an ancestor's\n",
          stderr);
      return kChildSkipped;
    }
    if (chdir(drive.c_str()) != 0) return 126;
    return ScanCurrentDrive();
  });
  if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;
  ASSERT_EQ(run.exitCode, 0) << DescribeEnd(run) << ": " << run.err;

  std::string expected = Line("", "\\", 0);
  std::string columns;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const std::string name = paths[k].substr(paths[k].rfind('/') + 1);
    expected += Siblings(columns, {{name, k < kLowerDepth ? 1 : 2}});
    columns += kBlank;
  }
  EXPECT_TRUE(SameListing(run.out, expected));
}

}  // namespace
