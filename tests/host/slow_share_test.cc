// The built program over a slow file system: the latency model
// (bench/latency_fs) passes a tree through and holds every request 0.2 ms,
// as a network share would, so that reads in flight end in another order
// than they began. Reading directly, with 16 threads and with the automatic
// choice, the listing below the root line is the plain tree's, byte for
// byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/mount_namespace.h"

namespace host_test {
namespace {

#ifndef VELDRIX_LATENCY_FS
TEST(SlowShareTest, ListingThroughTheModelIsThePlainTrees) {
  GTEST_SKIP() << VELDRIX_LATENCY_FS_MISSING;
}
#else
constexpr const char* kDelayUs = "200";
constexpr const char* kSettings[] = {"1", "16", nullptr};  // nullptr: unset

// About a hundred directories a few levels deep, most with files, and a
// branch whose names hold a space and letters beyond ASCII. Returns how many.
int MakeShareTree(const std::string& root) {
  int dirs = MakeWideTree(root, 90, 4, 3).directories;
  std::string path = root + "/with space";
  for (const char* name : {"",
                           "/\xC3\xBC"
                           "ber",
                           "/caf\xC3\xA9 2", "/x"}) {
    MakeDir(path += name);
    MakeFiles(path, dirs % 4);
    ++dirs;
  }
  MakeDir(root + "/empty");
  return dirs + 1;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    text.append(buffer, got);
  }
  std::fclose(in);
  return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written =
      std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written;
}

std::string BelowRootLine(const std::string& listing) {
  const std::size_t end = listing.find('\n');
  return end == std::string::npos ? "" : listing.substr(end + 1);
}

ProgramRun RunIn(const std::string& dir, const char* threads) {
  ProgramRun run;
  run.directory = dir;
  if (threads != nullptr) {
    run.environment = {std::string("VELDRIX_THREADS=") + threads};
  }
  return run;
}

std::string Named(const char* threads) {
  return std::string("VELDRIX_THREADS ") + (threads ? threads : "unset");
}

// The model's count of `op` in its statistics file, or -1.
long long CountOf(const std::string& stats, const std::string& op) {
  const std::size_t at = stats.find(op + " ");
  if (at == std::string::npos || (at > 0 && stats[at - 1] != '\n')) return -1;
  return std::stoll(stats.substr(at + op.size() + 1));
}

bool Mounted(const std::string& point, const std::string& parent) {
  struct stat below;
  struct stat above;
  return stat(point.c_str(), &below) == 0 &&
         stat(parent.c_str(), &above) == 0 && below.st_dev != above.st_dev;
}

// In a child in a mount namespace of its own: mounts the model of `plain`
// at `share`, lists `share` with each setting into `out`/<k>.out and
// <k>.end (how the run ended, then its standard error), and unmounts. The
// model dies with this child however it ends, and the mount with them.
int ListThroughTheModel(const std::string& plain, const std::string& share,
                        const std::string& out) {
  if (!EnterPrivateMountNamespace()) return kChildSkipped;
  const std::string stats = out + "/stats";
  const pid_t self = getpid();
  const pid_t model = fork();
  if (model < 0) return 126;
  if (model == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != self) _exit(126);
    execl(VELDRIX_LATENCY_FS, "latency_fs", "--delay-us", kDelayUs, "--stats",
          stats.c_str(), plain.c_str(), share.c_str(), nullptr);
    std::perror("exec " VELDRIX_LATENCY_FS);
    _exit(127);
  }
  const std::string parent = share.substr(0, share.rfind('/'));
  int status = 0;
  for (int tries = 0; !Mounted(share, parent); ++tries) {
    if (waitpid(model, &status, WNOHANG) == model || tries == 1000) {
      std::fputs("the latency model did not mount\n", stderr);
      kill(model, SIGKILL);
      return 125;
    }
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  int failed = 0;
  for (std::size_t k = 0; k < std::size(kSettings); ++k) {
    const ChildResult run = RunBinary(RunIn(share, kSettings[k]));
    const std::string name = out + "/" + std::to_string(k);
    if (!WriteFile(name + ".out", run.out) ||
        !WriteFile(name + ".end", DescribeEnd(run) + "\n" + run.err)) {
      failed = 124;
    }
  }
  // Unmounted, the model writes its counts and ends.
  if (umount(share.c_str()) != 0) {
    std::perror("umount");
    kill(model, SIGKILL);
    failed = 123;
  }
  waitpid(model, &status, 0);
  return failed;
}

TEST(SlowShareTest, ListingThroughTheModelIsThePlainTrees) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting the latency model needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no /dev/fuse to mount the latency model with";
  }
  TempTree tree;
  const std::string plain = tree / "plain";
  const std::string share = tree / "share";
  const std::string out = tree / "out";
  for (const std::string& dir : {plain, share, out}) MakeDir(dir);
  const int dirs = MakeShareTree(plain);

  const ChildResult child =
      RunInChild([&] { return ListThroughTheModel(plain, share, out); });
  if (child.exitCode == kChildSkipped) GTEST_SKIP() << child.err;
  ASSERT_EQ(child.exitCode, 0) << DescribeEnd(child) << ": " << child.err;

  for (std::size_t k = 0; k < std::size(kSettings); ++k) {
    SCOPED_TRACE(Named(kSettings[k]));
    const ChildResult direct = RunBinary(RunIn(plain, kSettings[k]));
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    ASSERT_EQ(Lines(direct.out).size(), static_cast<std::size_t>(dirs) + 1);
    const std::string name = out + "/" + std::to_string(k);
    const std::string end = ReadFile(name + ".end");
    EXPECT_TRUE(end.starts_with("exit 0\n")) << end;
    EXPECT_TRUE(SameListing(BelowRootLine(ReadFile(name + ".out")),
                            BelowRootLine(direct.out)));
  }
  // Every run opened every directory through the model, not around it.
  const long long opened = CountOf(ReadFile(out + "/stats"), "opendir");
  EXPECT_GE(opened, static_cast<long long>(std::size(kSettings)) * (dirs + 1));
}
#endif

}  // namespace
}  // namespace host_test
