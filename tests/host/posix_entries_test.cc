// The host's directory search on real trees: which entries become
// directories and files, and how host names reach the listing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/mount_namespace.h"

namespace host_test {
namespace {

struct NameCase {
  std::string host;   // the directory's name on the disk
  std::string shown;  // how the listing shows it
};

// Each directory holds a count of files of its own and one subdirectory,
// "slash", with another count: a directory opened under a wrong or
// shortened path shows the wrong counts or loses its child. The name with
// a backslash has a twin, "back" holding "slash", which is the directory a
// path built from the shown name would reach.
TEST(PosixEntriesTest, NamesAreKeptWholeAndShownOnOneLine) {
  std::string wide;  // 255 bytes of three-byte characters
  for (int k = 0; k < 85; ++k) wide += "\u65E5";
  ASSERT_EQ(wide.size(), 255u);
  const std::vector<NameCase> all = {
      {"x", "x"},
      {std::string(255, 'L'), std::string(255, 'L')},
      {wide, wide},
      {"two  spaces and a trailing one ", "two  spaces and a trailing one "},
      {"Gr\u00FC\u00DFe \u65E5\u672C", "Gr\u00FC\u00DFe \u65E5\u672C"},
      {"%s%n%d", "%s%n%d"},
      {"back\\slash", "back/slash"},
      {"back", "back"},
      {"\\", "/"},
      {"new\nline", "new?line"},
      {"esc\x1B[31mred", "esc?[31mred"},
      {"tab\tand del\x7F", "tab?and del?"},
  };

  TempTree tree;
  std::vector<std::string> hostNames;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::string dir = tree / all[k].host;
    MakeDir(dir);
    MakeFiles(dir, static_cast<int>(k) + 1);
    MakeDir(dir + "/slash");
    MakeFiles(dir + "/slash", static_cast<int>(k) + 100);
    hostNames.push_back(all[k].host);
  }

  std::string expected = Line("", "\\", 0);
  const std::vector<std::string> order = InReadOrder(tree.path(), hostNames);
  for (std::size_t k = 0; k < order.size(); ++k) {
    std::size_t c = 0;
    while (all[c].host != order[k]) ++c;
    const bool last = k + 1 == order.size();
    expected +=
        Line(last ? kCorner : kJunction, all[c].shown, static_cast<int>(c) + 1);
    expected += Line(std::string(last ? kBlank : kColumn) + kCorner, "slash",
                     static_cast<int>(c) + 100);
  }

  const ChildResult run = ListTree(tree.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameListing(run.out, expected));
}

// Everything that is not a directory is a file of its directory, dot-files
// included; dot-directories are neither listed nor counted. Links are never
// followed: "up" points back at the root and would loop.
TEST(PosixEntriesTest, OnlyDirectoriesAreListedAndLinksAreNotFollowed) {
  TempTree tree;
  MakeDir(tree / ".hidden");
  MakeDir(tree / ".hidden/inside");
  MakeFiles(tree / ".hidden", 5);
  MakeFile(tree / ".dotfile");
  MakeFile(tree / "plain");
  ASSERT_EQ(symlink("target", (tree / "link-to-dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
  MakeDir(tree / "target");
  MakeFiles(tree / "target", 2);
  ASSERT_EQ(symlink("..", (tree / "target/up").c_str()), 0);
  MakeDir(tree / "target/deeper");
  MakeDir(tree / "empty");
  MakeDir(tree / "empty/.git");
  MakeFiles(tree / "empty/.git", 3);
  MakeDir(tree / "empty/also-empty");

  std::string expected = Line("", "\\", 5);
  const std::vector<std::string> order =
      InReadOrder(tree.path(), {"target", "empty"});
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool last = k + 1 == order.size();
    const bool target = order[k] == "target";
    expected += Line(last ? kCorner : kJunction, order[k], target ? 3 : 0);
    expected += Line(std::string(last ? kBlank : kColumn) + kCorner,
                     target ? "deeper" : "also-empty", 0);
  }

  const ChildResult run = ListTree(tree.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameListing(run.out, expected));
}

// True if the host reports no type for `name` in `dir`.
bool TypeIsUnknown(const std::string& dir, const char* name) {
  bool unknown = false;
  if (DIR* stream = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(stream)) {
      if (std::strcmp(entry->d_name, name) == 0) {
        unknown = entry->d_type == DT_UNKNOWN;
      }
    }
    closedir(stream);
  }
  return unknown;
}

// ext2 without its file-type feature reports every entry as DT_UNKNOWN, as
// some XFS, NFS and FUSE file systems do: each entry's kind must be looked
// up, a link still as a link. The image is mounted in a private mount
// namespace and becomes the drive's root.
TEST(PosixEntriesTest, UntypedEntriesAreLookedUpWithoutFollowingLinks) {
  TempTree tree;
  const std::string source = tree / "source";
  MakeDir(source);
  MakeFile(source + "/file");
  MakeFile(source + "/.dotfile");
  ASSERT_EQ(symlink("dir", (source + "/link-to-dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (source + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((source + "/fifo").c_str(), 0644), 0);
  MakeDir(source + "/.dotdir");
  MakeDir(source + "/dir");
  MakeFiles(source + "/dir", 2);
  MakeDir(source + "/dir/sub");

  const std::string image = tree / "image";
  const std::string drive = tree / "drive";
  MakeDir(drive);
  MakeFile(image);
  ASSERT_EQ(truncate(image.c_str(), 4 << 20), 0);
  const ChildResult made = RunInChild([&] {
    execlp("mkfs.ext2", "mkfs.ext2", "-q", "-F", "-O", "^filetype", "-d",
           source.c_str(), image.c_str(), static_cast<char*>(nullptr));
    std::perror("mkfs.ext2");
    return 127;
  });
  if (made.exitCode != 0) {
    GTEST_SKIP() << "mkfs.ext2 -O ^filetype failed (" << DescribeEnd(made)
                 << "): " << made.err;
  }

  const ChildResult run = RunInChild([&] {
    if (!EnterPrivateMountNamespace()) return kChildSkipped;
    const ChildResult mounted = RunInChild([&] {
      execlp("mount", "mount", "-o", "loop", image.c_str(), drive.c_str(),
             static_cast<char*>(nullptr));
      return 127;
    });
    if (mounted.exitCode != 0) {
      std::fprintf(stderr, "mount -o loop: %s", mounted.err.c_str());
      return kChildSkipped;
    }
    // The root has the directory lost+found of its own, which would put
    // the listing in an order this child cannot report.
    if (rmdir((drive + "/lost+found").c_str()) != 0) {
      std::perror("rmdir lost+found");
      return 1;
    }
    if (!TypeIsUnknown(drive, "dir")) {
      std::fprintf(stderr, "this kernel reports entry types on ext2\n");
      return kChildSkipped;
    }
    if (chdir(drive.c_str()) != 0) return 126;
    return ScanCurrentDrive();
  });
  if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(
      SameListing(run.out, Line("", "\\", 5) + Line(kCorner, "dir", 2) +
                               Line(std::string(kBlank) + kCorner, "sub", 0)));
}

}  // namespace
}  // namespace host_test
