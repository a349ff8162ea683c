// Read-ahead only where it pays, seen from outside as any user could see it:
// the built program lists trees of several shapes with the automatic choice
// and reading directly, while the test counts the read-ahead threads it shows
// and, once it has ended, the voluntary context switches its threads made.
// Never timed: how long a run takes says more about the machine than about
// the program. The trees are on the real disk, warm, and on tmpfs, which
// behaves alike.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"
#include "tests/support/watched_run.h"

namespace {

enum class Expect {
  kCostsAsDirect,  // switches close to reading directly's
  kNoThread,       // that, and no read-ahead thread at all
  kReadsAhead,     // read-ahead threads start
};

struct CostCase {
  std::string name;
  std::function<void(const std::string& root)> build;
  int directories;
  Expect expect;
  const char* base = nullptr;  // where the tree goes; nullptr: the disk
};

void PrintTo(const CostCase& shape, std::ostream* out) { *out << shape.name; }

std::vector<CostCase> CostCases() {
  return {
      {"Comb", [](const auto& root) { MakeComb(root, 3000); }, 6000,
       Expect::kCostsAsDirect},
      {"ChainWithSideBranches",
       [](const auto& root) { MakeChainWithSideBranches(root, 3000, 36); },
       3036, Expect::kNoThread},
      {"BinaryTree", [](const auto& root) { MakeBinaryTree(root, 14); },
       (2 << 14) - 2, Expect::kReadsAhead},
      {"BroadTree", [](const auto& root) { MakeBroadTree(root, 400, 40); },
       400 * 41, Expect::kReadsAhead},
      {"CombOnTmpfs", [](const auto& root) { MakeComb(root, 3000); }, 6000,
       Expect::kCostsAsDirect, "/dev/shm"},
      {"BroadTreeOnTmpfs",
       [](const auto& root) { MakeBroadTree(root, 400, 40); }, 400 * 41,
       Expect::kReadsAhead, "/dev/shm"},
  };
}

// What reading ahead may cost beyond reading directly, in voluntary context
// switches. A hand-over of work between the scan and a worker costs at least
// one (whoever waits for the other sleeps), and so does each worker's start
// and end. A rule that hands over only where it pays may meet a few waits of
// its own (32: the first reads being timed, a join or two), hand over now and
// then (one directory in a hundred), and, where it may start threads at all,
// start and stop the whole pool once (two per worker, one worker per CPU).
long SwitchesAllowed(long direct, int directories, bool poolMayStart) {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return direct + 32 + directories / 100 + (poolMayStart ? 2 * cpus : 0);
}

class ReadAheadCostTest : public testing::TestWithParam<CostCase> {};

TEST_P(ReadAheadCostTest, ThreadsStartOnlyWhereTheyPay) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own threads and waits change what a run "
                  "costs";
#endif
  if (*ProgramEmulator() != '\0') {
    GTEST_SKIP() << "the emulator's own threads and waits, "
                 << ProgramEmulator() << "'s, change what a run costs";
  }
  const CostCase& shape = GetParam();
  if (shape.base != nullptr) {
    struct statfs fs;
    if (statfs(shape.base, &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
      GTEST_SKIP() << "no tmpfs at " << shape.base;
    }
  }
  TempTree tree(shape.base);
  shape.build(tree.path());

  ProgramRun run;
  run.directory = tree.path();
  run.environment = {"VELDRIX_THREADS=1"};
  const WatchedRun direct = WatchProgram(VELDRIX_BINARY, run);
  run.environment = {};
  const WatchedRun automatic = WatchProgram(VELDRIX_BINARY, run);
  std::printf(
      "%s: directly %ld switches, %d threads; automatic %ld switches, "
      "%d threads\n",
      shape.name.c_str(), direct.voluntarySwitches, direct.mostReadAheadThreads,
      automatic.voluntarySwitches, automatic.mostReadAheadThreads);
  ASSERT_EQ(DescribeEnd(direct.end), "exit 0") << direct.end.err;
  ASSERT_EQ(DescribeEnd(automatic.end), "exit 0") << automatic.end.err;
  EXPECT_EQ(direct.mostReadAheadThreads, 0);

  switch (shape.expect) {
    case Expect::kNoThread:
    case Expect::kCostsAsDirect: {
      const bool poolMayStart = shape.expect == Expect::kCostsAsDirect;
      if (!poolMayStart) {
        EXPECT_EQ(automatic.mostReadAheadThreads, 0);
      }
      EXPECT_LE(automatic.voluntarySwitches,
                SwitchesAllowed(direct.voluntarySwitches, shape.directories,
                                poolMayStart));
      break;
    }
    case Expect::kReadsAhead:
      EXPECT_GT(automatic.mostReadAheadThreads, 0);
      // Reads from the cache take CPU, not waits: no more than one worker
      // per CPU, and 16 at most.
      EXPECT_LE(automatic.mostReadAheadThreads,
                std::min<long>(16, sysconf(_SC_NPROCESSORS_ONLN)));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReadAheadCostTest,
                         testing::ValuesIn(CostCases()),
                         [](const auto& info) { return info.param.name; });

// The first CPU this process may run on, and how many it may.
int FirstAllowedCpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

int AllowedCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// On a uniform fan-out every listing the scan reads itself leaves it 29
// directories to hand over, so the workers read a good part of the tree,
// however late they start: a tenth at the very least. A rule that raised its
// hand-over amount on work no worker had read yet left the scan, in the
// automatic choice, to read 96 % of it alone. The late start: sixteen
// workers on one CPU, which start after the scan has read on for a while.
struct LateCase {
  const char* name;
  std::vector<std::string> environment;
  bool oneCpu;
};

void PrintTo(const LateCase& late, std::ostream* out) { *out << late.name; }

class ReadAheadFanOutTest : public testing::TestWithParam<LateCase> {};

TEST_P(ReadAheadFanOutTest, WorkersReadTheirPart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own threads read /proc, and trace";
#endif
  if (*ProgramEmulator() != '\0') {
    GTEST_SKIP() << "the emulator's threads are not the program's";
  }
  const LateCase& late = GetParam();
  if (!late.oneCpu && AllowedCpus() < 2) {
    GTEST_SKIP() << "on one CPU the automatic choice starts no thread";
  }
  TempTree tree;
  ASSERT_EQ(MakeFanOut(tree.path(), 30, 3, 1), 30 + 900 + 27000);
  ProgramRun run;
  run.directory = tree.path();
  run.environment = {"VELDRIX_THREADS=1"};
  const ChildResult direct = RunProgram(VELDRIX_BINARY, run);
  ASSERT_EQ(DescribeEnd(direct), "exit 0") << direct.err;
  run.environment = late.environment;
  const DirectoryReads reads = TraceDirectoryReads(
      VELDRIX_BINARY, run, late.oneCpu ? FirstAllowedCpu() : -1);
  if (!reads.traced) GTEST_SKIP() << reads.end.err;
  std::printf("the scan made %ld calls of getdents64, %d workers %ld\n",
              reads.byScan, reads.otherReaders, reads.byOthers);
  ASSERT_EQ(DescribeEnd(reads.end), "exit 0") << reads.end.err;
  EXPECT_TRUE(reads.end.out == direct.out) << "the listings differ";
  EXPECT_GT(reads.otherReaders, 0);
  EXPECT_GE(10 * reads.byOthers, reads.byScan + reads.byOthers);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ReadAheadFanOutTest,
    testing::Values(LateCase{"Automatic", {}, false},
                    LateCase{"SixteenOnOneCpu", {"VELDRIX_THREADS=16"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Where every directory read waits (each getdents64 held 1 ms, as a share
// far away would hold it, the thread asleep meanwhile), the automatic
// choice keeps more reads in flight than one per CPU; a setting bounds them
// whatever the reads cost. Only what the delay decides is checked: which
// threads read, never how long the run took.
struct SlowCase {
  const char* name;
  std::vector<std::string> environment;
  int mostReaders;  // 0: more than the automatic choice's first workers
};

void PrintTo(const SlowCase& slow, std::ostream* out) { *out << slow.name; }

class ReadAheadSlowReadsTest : public testing::TestWithParam<SlowCase> {};

TEST_P(ReadAheadSlowReadsTest, ReadsInFlightFitWhatReadsCost) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own threads read /proc, and trace";
#endif
  if (*ProgramEmulator() != '\0') {
    GTEST_SKIP() << "the emulator's threads are not the program's";
  }
  const SlowCase& slow = GetParam();
  TempTree tree;
  ASSERT_EQ(MakeFanOut(tree.path(), 8, 3, 1), 8 + 64 + 512);
  ProgramRun run;
  run.directory = tree.path();
  run.environment = {"VELDRIX_THREADS=1"};
  const ChildResult direct = RunProgram(VELDRIX_BINARY, run);
  ASSERT_EQ(DescribeEnd(direct), "exit 0") << direct.err;
  run.environment = slow.environment;
  const DirectoryReads reads = TraceDirectoryReads(VELDRIX_BINARY, run, -1,
                                                   /*delayMicroseconds=*/1000);
  if (!reads.traced) GTEST_SKIP() << reads.end.err;
  std::printf("the scan made %ld calls of getdents64, %d workers %ld\n",
              reads.byScan, reads.otherReaders, reads.byOthers);
  ASSERT_EQ(DescribeEnd(reads.end), "exit 0") << reads.end.err;
  EXPECT_TRUE(reads.end.out == direct.out) << "the listings differ";
  EXPECT_GT(reads.otherReaders, 0);
  if (slow.mostReaders > 0) {
    EXPECT_LE(reads.otherReaders, slow.mostReaders);
  } else {
    EXPECT_GT(reads.otherReaders, std::min(16, AllowedCpus()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ReadAheadSlowReadsTest,
    testing::Values(SlowCase{"Automatic", {}, 0},
                    SlowCase{"FourThreads", {"VELDRIX_THREADS=4"}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
