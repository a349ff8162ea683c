// The descriptor limit lowered from outside while read-ahead holds more
// descriptors than the new limit: read-ahead must give way, as it does when
// memory runs short, and let the scan read on directly, which needs only a
// few. The listing is then whole, byte for byte as reading directly gives it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"
#include "tests/support/watched_run.h"

namespace {

constexpr rlim_t kLowered = 20;

// Descriptors open in process `pid`.
int OpenDescriptorsOf(pid_t pid) {
  int open = 0;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) open += entry->d_name[0] != '.';
  closedir(dir);
  return open;
}

// Lowers `pid`'s soft descriptor limit once it holds more than the new
// limit, so that no further open can succeed until read-ahead lets go.
bool LowerLimitOnceOverIt(pid_t pid) {
  if (OpenDescriptorsOf(pid) <= static_cast<int>(kLowered)) return false;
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
  for (const char* setting : {"", "VELDRIX_THREADS=16"}) {
    run.environment.clear();
    if (*setting != '\0') run.environment.push_back(setting);
    // A run that ends before read-ahead holds the descriptors shows nothing
    // of giving way, and is made again: on a fast tree (tmpfs) and a loaded
    // machine of two CPUs, the automatic choice's two workers may not get
    // that far. Its listing must be whole all the same.
    int acted = 0;
    for (int attempt = 1; acted < 3 && attempt <= 10; ++attempt) {
      SCOPED_TRACE(testing::Message() << (*setting ? setting : "automatic")
                                      << ", run " << attempt);
      const WatchedRun lowered = WatchProgram(VELDRIX_BINARY, run, watch);
      acted += lowered.acted;
      EXPECT_EQ(DescribeEnd(lowered.end), "exit 0") << lowered.end.err;
      EXPECT_TRUE(lowered.end.out == direct.end.out)
          << lowered.end.out.size() << " bytes listed instead of "
          << direct.end.out.size();
    }
    EXPECT_EQ(acted, 3) << "only " << acted << " of 10 runs lasted until "
                        << "read-ahead held " << kLowered << " descriptors";
  }
}

}  // namespace
