// The host's directory search where the tree crosses into another file
// system, loops back on itself through a bind mount, or cannot be read.
// Mounts are made in a child's private mount namespace, so they vanish with
// it; where the host does not permit that, the tests are skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/mount_namespace.h"

namespace host_test {
namespace {

// Runs `mountAll` in a private mount namespace, then lists `dir` under
// `limits`.
ChildResult ListWithMounts(const std::string& dir,
                           const std::function<bool()>& mountAll,
                           const Limits& limits = {}) {
  return RunInChild([&] {
    if (!EnterPrivateMountNamespace() || !mountAll()) return kChildSkipped;
    if (!ApplyLimits(limits)) {
      std::perror("installing a seccomp filter");
      return kChildSkipped;
    }
    if (chdir(dir.c_str()) != 0) {
      std::perror("chdir");
      return 126;
    }
    return ScanCurrentDrive();
  });
}

// The tmpfs holds a file and a directory; had the scan entered it, they
// would show.
TEST(PosixBoundaryTest, OtherFileSystemIsListedButNotEntered) {
  TempTree tree;
  MakeDir(tree / "before");
  MakeFiles(tree / "before", 2);
  MakeDir(tree / "mnt");
  MakeDir(tree / "after");
  const std::string mnt = tree / "mnt";
  const ChildResult run = ListWithMounts(tree.path(), [&] {
    if (mount("veldrix-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
      std::perror("mount tmpfs");
      return false;
    }
    return mkdir((mnt + "/inside").c_str(), 0755) == 0 &&
           std::fclose(std::fopen((mnt + "/file").c_str(), "w")) == 0;
  });
  if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;

  std::vector<Shown> top;
  for (const std::string& name :
       InReadOrder(tree.path(), {"before", "mnt", "after"})) {
    top.push_back({name, name == "before" ? 2 : 0});
  }
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameListing(run.out, Line("", "\\", 0) + Siblings("", top)));
}

// The tree is bound into a directory of its own: "loop" is the root again.
TEST(PosixBoundaryTest, BindMountOfAnAncestorIsNotEnteredAgain) {
  TempTree tree;
  MakeFile(tree / "file");
  MakeDir(tree / "sub");
  MakeDir(tree / "sub/loop");
  MakeFiles(tree / "sub", 3);
  MakeDir(tree / "other");
  const std::string loop = tree / "sub/loop";
  const ChildResult run = ListWithMounts(tree.path(), [&] {
    if (mount(tree.path().c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) !=
        0) {
      std::perror("mount --bind");
      return false;
    }
    return true;
  });
  if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;

  std::string expected = Line("", "\\", 1);
  const std::vector<std::string> order =
      InReadOrder(tree.path(), {"sub", "other"});
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool last = k + 1 == order.size();
    const bool sub = order[k] == "sub";
    expected += Line(last ? kCorner : kJunction, order[k], sub ? 3 : 0);
    if (sub) {
      expected +=
          Line(std::string(last ? kBlank : kColumn) + kCorner, "loop", 0);
    }
  }
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameListing(run.out, expected));
}

// Where statx is refused, a directory's device and inode are asked of the
// file system as fstat does: the mount and the loop are still found.
TEST(PosixBoundaryTest, MountAndLoopAreFoundWhereStatxIsRefused) {
  TempTree tree;
  MakeDir(tree / "before");
  MakeFiles(tree / "before", 2);
  MakeDir(tree / "mnt");
  MakeDir(tree / "sub");
  MakeDir(tree / "sub/loop");
  MakeFiles(tree / "sub", 3);
  const std::string mnt = tree / "mnt";
  const std::string loop = tree / "sub/loop";
  const auto mountAll = [&] {
    if (mount("veldrix-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0 ||
        mount(tree.path().c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) !=
            0) {
      std::perror("mount");
      return false;
    }
    return mkdir((mnt + "/inside").c_str(), 0755) == 0 &&
           std::fclose(std::fopen((mnt + "/file").c_str(), "w")) == 0;
  };
  std::string expected = Line("", "\\", 0);
  const std::vector<std::string> order =
      InReadOrder(tree.path(), {"before", "mnt", "sub"});
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool last = k + 1 == order.size();
    const int files = order[k] == "before" ? 2 : order[k] == "sub" ? 3 : 0;
    expected += Line(last ? kCorner : kJunction, order[k], files);
    if (order[k] == "sub") {
      expected +=
          Line(std::string(last ? kBlank : kColumn) + kCorner, "loop", 0);
    }
  }
  for (const Limits::Statx refusal :
       {Limits::Statx::kRefused, Limits::Statx::kRefusedWithoutSync}) {
    SCOPED_TRACE(refusal == Limits::Statx::kRefused
                     ? "statx refused"
                     : "AT_STATX_DONT_SYNC refused");
    Limits limits;
    limits.statx = refusal;
    const ChildResult run = ListWithMounts(tree.path(), mountAll, limits);
    if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(SameListing(run.out, expected));
  }
}

// The directory the host lists first is made unreadable, so every sibling
// comes after it and must still be scanned, each from its own contents.
// Root reads anything, so as root the scan runs as the unprivileged user.
TEST(PosixBoundaryTest,
     UnreadableDirectoryHasNoFilesAndLaterSiblingsAreListed) {
  TempTree tree;
  std::vector<std::string> names;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "sibling" + std::to_string(k);
    MakeDir(tree / name);
    MakeFiles(tree / name, k + 1);
    MakeDir(tree / (name + "/inner"));
    MakeFiles(tree / (name + "/inner"), 1);
    // Readable by the unprivileged user whatever the umask.
    chmod((tree / name).c_str(), 0755);
    chmod((tree / (name + "/inner")).c_str(), 0755);
    names.push_back(name);
  }
  ASSERT_EQ(chmod(tree.path().c_str(), 0755), 0);
  const std::vector<std::string> order = InReadOrder(tree.path(), names);
  const std::string locked = tree / order[0];
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);

  const ChildResult run = RunInChild([&] {
    if (chdir(tree.path().c_str()) != 0) {
      std::perror("chdir");
      return 126;
    }
    if (!DropToUnprivilegedUser()) {
      std::perror("dropping to the unprivileged user");
      return kChildSkipped;
    }
    return ScanCurrentDrive();
  });
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
  if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;

  std::string expected = Line("", "\\", 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool last = k + 1 == order.size();
    const int files = order[k].back() - '0' + 1;
    expected += Line(last ? kCorner : kJunction, order[k], k == 0 ? 0 : files);
    if (k != 0) {
      expected +=
          Line(std::string(last ? kBlank : kColumn) + kCorner, "inner", 1);
    }
  }
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameListing(run.out, expected));
}

}  // namespace
}  // namespace host_test
