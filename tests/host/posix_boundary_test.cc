// The host's directory search where the tree crosses into another file
// system, loops back on itself through a bind mount, or cannot be read.
// Mounts are made in a child's private mount namespace, so they vanish with
// it; where the host does not permit that, the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

// Makes `name` below `dir` a btrfs subvolume holding a file and a
// directory, which would show had it been entered.
bool MakeSubvolume(const std::string& dir, const char* name) {
  const int parent = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  btrfs_ioctl_vol_args args = {};
  std::strncpy(args.name, name, sizeof args.name - 1);
  const bool made =
      parent >= 0 && ioctl(parent, BTRFS_IOC_SUBVOL_CREATE, &args) == 0;
  if (parent >= 0) close(parent);
  const std::string inside = dir + "/" + name;
  return made && mkdir((inside + "/inner").c_str(), 0755) == 0 &&
         std::fclose(std::fopen((inside + "/file").c_str(), "w")) == 0;
}

// A btrfs subvolume lies within the drive's one mount, yet has a device of
// its own: another file system, for the scan's own opens and read-ahead's.
TEST(PosixBoundaryTest, BtrfsSubvolumeIsListedButNotEntered) {
  TempTree tree;
  const std::string image = tree / "image";
  const std::string drive = tree / "drive";
  MakeDir(drive);
  MakeFile(image);
  ASSERT_EQ(truncate(image.c_str(), 128 << 20), 0);
  const ChildResult made = RunInChild([&] {
    execlp("mkfs.btrfs", "mkfs.btrfs", "-q", image.c_str(),
           static_cast<char*>(nullptr));
    std::perror("mkfs.btrfs");
    return 127;
  });
  if (made.exitCode != 0) {
    GTEST_SKIP() << "mkfs.btrfs failed (" << DescribeEnd(made)
                 << "): " << made.err;
  }

  // Enough directories that read-ahead's workers open some of them. The
  // child writes the listing expected, then the scans', apart by \f.
  const char* const kThreads[] = {"1", "16"};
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
    std::vector<std::string> names;
    for (int k = 0; k < 16; ++k) {
      const std::string name = "d" + std::to_string(k);
      const std::string dir = drive + "/" + name;
      if (mkdir(dir.c_str(), 0755) != 0 ||
          std::fclose(std::fopen((dir + "/file").c_str(), "w")) != 0 ||
          mkdir((dir + "/plain").c_str(), 0755) != 0 ||
          std::fclose(std::fopen((dir + "/plain/file").c_str(), "w")) != 0 ||
          !MakeSubvolume(dir, "vol")) {
        std::perror("making the tree");
        return 1;
      }
      names.push_back(name);
    }
    const std::vector<std::string> order = InReadOrder(drive, names);
    std::string expected = Line("", "\\", 0);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const bool last = k + 1 == order.size();
      expected += Line(last ? kCorner : kJunction, order[k], 1);
      std::vector<Shown> inside;
      for (const std::string& name :
           InReadOrder(drive + "/" + order[k], {"vol", "plain"})) {
        inside.push_back({name, name == "plain" ? 1 : 0});
      }
      expected += Siblings(last ? kBlank : kColumn, inside);
    }
    std::fputs(expected.c_str(), stdout);
    for (const char* threads : kThreads) {
      const ChildResult scan = ListTree(drive, {}, 0, threads);
      if (scan.exitCode != 0) {
        std::fprintf(stderr, "%s threads: %s%s\n", threads,
                     DescribeEnd(scan).c_str(), scan.err.c_str());
        return 1;
      }
      std::printf("\f%s", scan.out.c_str());
    }
    return 0;
  });
  if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;
  ASSERT_EQ(run.exitCode, 0) << run.err;

  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t end = run.out.find('\f', from);
    parts.push_back(run.out.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  ASSERT_EQ(parts.size(), 1 + std::size(kThreads)) << run.out;
  for (std::size_t k = 0; k < std::size(kThreads); ++k) {
    SCOPED_TRACE(std::string("VELDRIX_THREADS=") + kThreads[k]);
    EXPECT_TRUE(SameListing(parts[1 + k], parts[0]));
  }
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
