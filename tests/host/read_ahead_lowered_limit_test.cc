// The descriptor limit lowered from outside while a table of the program
// holds more descriptors than the new limit, so that no further open in it
// can succeed: read-ahead must give way, as it does when memory runs short,
// and let the scan read on directly, which needs only a few. The listing is
// then whole, byte for byte as reading directly gives it. The limit binds
// each descriptor table apart, and a worker with a table of its own shows it
// only in /proc/PID/task/TID/fd, so the fullest of the threads' tables is
// what is counted. Run with tables per worker and with unshare refused, when
// every thread shares the process's table.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"
#include "tests/support/watched_run.h"

namespace {

// Below what a worker's own table holds on this tree (its standard streams,
// pidfds of other threads, a descriptor per level it is inside), and below
// what the scan's chain holds too.
constexpr rlim_t kLowered = 12;

// Entries of the directory `path`, not "." or "..".
int EntriesOf(const std::string& path) {
  int entries = 0;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) entries += entry->d_name[0] != '.';
  closedir(dir);
  return entries;
}

// Descriptors open in the fullest table of the read-ahead threads of
// process `pid`.
int FullestTableOf(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  int fullest = 0;
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + entry->d_name;
    char name[32] = {};
    const UniqueFd comm(open((task + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    if (!comm.valid() || read(comm.get(), name, sizeof name - 1) <= 0 ||
        std::strcmp(name, "read-ahead\n") != 0) {
      continue;
    }
    fullest = std::max(fullest, EntriesOf(task + "/fd"));
  }
  closedir(dir);
  return fullest;
}

// Lowers `pid`'s soft descriptor limit once a read-ahead thread's table
// holds more than the new limit, so that no further open in it can succeed
// until read-ahead lets go.
bool LowerLimitOnceOverIt(pid_t pid) {
  if (FullestTableOf(pid) <= static_cast<int>(kLowered)) return false;
  rlimit limit{};
  if (prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = kLowered;
  return prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

TEST(ReadAheadLoweredLimitTest, ReadAheadGivesWayAndTheListingIsWhole) {
  TempTree tree;
  // Long enough with read-ahead for the limit to drop well inside the run.
  MakeRandomTree(tree.path(), 4242,
                 {.maxDirs = 40000,
                  .locked = false,
                  .maxDepth = 12,
                  .topFanOut = 8,
                  .fanOut = 5,
                  .maxFiles = 2});
  ProgramRun run;
  run.directory = tree.path();
  run.environment = {"VELDRIX_THREADS=1"};
  Watch watch;
  watch.keepOutput = true;
  const WatchedRun direct = WatchProgram(VELDRIX_BINARY, run, watch);
  ASSERT_EQ(DescribeEnd(direct.end), "exit 0") << direct.end.err;

  watch.whileReadingAhead = LowerLimitOnceOverIt;
  // The automatic choice, and a fixed number of workers.
  for (const bool refused : {false, true}) {
    if (refused && !UnshareRefusalHolds()) {
      GTEST_SKIP() << kUnshareRefusalUnsupported;
    }
    run.limits.refuseUnshare = refused;
    for (const char* setting : {"", "VELDRIX_THREADS=16"}) {
      run.environment.clear();
      if (*setting != '\0') run.environment.push_back(setting);
      // A run that ends before read-ahead holds the descriptors shows
      // nothing of giving way, and is made again: on a fast tree (tmpfs) and
      // a loaded machine of two CPUs, the automatic choice's workers may not
      // get that far. Its listing must be whole all the same.
      int acted = 0;
      for (int attempt = 1; acted < 3 && attempt <= 10; ++attempt) {
        SCOPED_TRACE(testing::Message()
                     << (*setting ? setting : "automatic") << ", run "
                     << attempt << (refused ? ", unshare refused" : ""));
        const WatchedRun lowered = WatchProgram(VELDRIX_BINARY, run, watch);
        acted += lowered.acted;
        EXPECT_EQ(DescribeEnd(lowered.end), "exit 0") << lowered.end.err;
        EXPECT_TRUE(lowered.end.out == direct.end.out)
            << lowered.end.out.size() << " bytes listed instead of "
            << direct.end.out.size();
      }
      EXPECT_EQ(acted, 3) << "only " << acted << " of 10 runs lasted until "
                          << "a read-ahead thread's table held " << kLowered
                          << " descriptors";
    }
  }
}

}  // namespace
