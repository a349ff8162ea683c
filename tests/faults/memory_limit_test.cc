// The program under sweeps of address-space limits, on trees of twenty
// thousand directories with short and with long names. At every limit where
// it reaches main, it either prints the complete listing or says "Out of
// Memory" and nothing else, with status 255 and no listing: never a signal,
// a hang, a partial listing or another message. Below some limit the loader
// itself cannot map the program; those limits are reported apart and prove
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELDRIX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELDRIX_UNDER_ASAN 1
#endif
#endif

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFirstLimit = 2 * kMiB;
constexpr std::uint64_t kStep = 64 * 1024;
// Once this many limits in a row complete, higher ones are not swept.
constexpr int kCompleteRunsToStop = 16;
constexpr std::uint64_t kLastLimit = 256 * kMiB;

constexpr char kOutOfMemory[] = "Out of Memory\n";

// The banner's first words: the program got as far as main.
bool ReachedMain(const ChildResult& result) {
  return result.err.rfind("VELDRIX (v ", 0) == 0;
}

// Failed before main: exec refused, the loader gave up, or the kernel
// killed the process while setting up its image.
bool FailedBeforeMain(const ChildResult& result) {
  // The loader says why on stderr and exits with 127 ("error while loading
  // shared libraries", or, binding every symbol at start, "cannot allocate
  // TLS data structures"); the program never uses that status.
  return result.execFailed ||
         (result.exitCode == 127 && !result.err.empty() &&
          result.out.empty()) ||
         (result.signal != 0 && result.err.empty() && result.out.empty());
}

// "" when the run at a limit is one of the two allowed ends.
std::string Verdict(const ChildResult& run, const ChildResult& unlimited) {
  if (run.timedOut || run.signal != 0) return DescribeEnd(run);
  if (run.exitCode == 0) {
    if (run.out != unlimited.out) return "exit 0 with another listing";
    if (run.err != unlimited.err) return "exit 0 with other messages";
    return "";
  }
  if (run.exitCode != 255) return DescribeEnd(run);
  if (!run.out.empty()) return "status 255 with output on stdout";
  const std::size_t at = run.err.find(kOutOfMemory);
  if (at == std::string::npos || at + sizeof kOutOfMemory - 1 != run.err.size())
    return "status 255 without ending in Out of Memory";
  // What comes before is the banner and perhaps the scanning notice.
  if (unlimited.err.compare(0, at, run.err, 0, at) != 0) {
    return "another message before Out of Memory";
  }
  return "";
}

// What a sweep of limits found.
struct SweepCounts {
  int swept = 0, beforeMain = 0, outOfMemory = 0, complete = 0, inARow = 0;
  std::uint64_t firstMain = 0, firstComplete = 0, lastOutOfMemory = 0;
  std::uint64_t lastLimit = 0;
};

// Runs the program as `options` says at limits from kFirstLimit up in steps
// of `step`, until `stopAfter` limits in a row complete, and checks each run
// against the unlimited one.
void SweepLimits(ProgramRun options, const ChildResult& unlimited,
                 std::uint64_t step, int stopAfter, SweepCounts& counts) {
  for (std::uint64_t limit = kFirstLimit;
       limit <= kLastLimit && counts.inARow < stopAfter; limit += step) {
    options.limits.addressSpace = limit;
    const ChildResult run = RunProgram(VELDRIX_BINARY, options);
    ++counts.swept;
    counts.lastLimit = limit;
    SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KiB");
    if (!ReachedMain(run)) {
      ASSERT_TRUE(FailedBeforeMain(run))
          << DescribeEnd(run) << ", stderr: " << run.err;
      ASSERT_EQ(counts.firstMain, 0u) << "failed before main above a limit "
                                         "that reached it";
      ASSERT_EQ(run.out, "");
      ++counts.beforeMain;
      continue;
    }
    if (counts.firstMain == 0) counts.firstMain = limit;
    ASSERT_EQ(Verdict(run, unlimited), "")
        << "stderr: " << run.err << "stdout: " << run.out.substr(0, 400);
    if (run.exitCode == 0) {
      if (counts.firstComplete == 0) counts.firstComplete = limit;
      ++counts.complete;
      ++counts.inARow;
    } else {
      ++counts.outOfMemory;
      counts.lastOutOfMemory = limit;
      counts.inARow = 0;
    }
  }
}

// The ways a tree is swept: how its names are made, and the step between
// limits.
struct Sweep {
  const char* name;
  // 0: MakeWideTree's names; else each "<k>" and this many 'n's.
  std::size_t padding;
  std::uint64_t step;
  int completeRunsToStop;  // once this many limits in a row complete
};

const Sweep kSweeps[] = {
    {"names of up to 36 bytes, fine steps", 0, kStep, kCompleteRunsToStop},
    // Several MiB of names alone, so that the names' blocks run out too.
    {"names of over 200 bytes, 1 MiB steps", 200, kMiB, 4},
};

TEST(MemoryLimitTest, EveryLimitGivesTheListingOrOutOfMemory) {
#ifdef VELDRIX_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any "
                  "limit swept here";
#endif
  if (!AddressSpaceLimitHolds()) GTEST_SKIP() << kAddressSpaceLimitIgnored;
  for (const Sweep& sweep : kSweeps) {
    SCOPED_TRACE(sweep.name);
    TempTree dir;
    ASSERT_FALSE(dir.path().empty());
    if (sweep.padding == 0) {
      ASSERT_EQ(MakeWideTree(dir.path(), 20000, 40, 0).directories, 20000);
    } else {
      const std::string padding(sweep.padding, 'n');
      for (int k = 0; k < 20000; ++k) {
        MakeDir(dir / (std::to_string(k) + padding));
      }
    }

    ProgramRun options;
    options.directory = dir.path();
    const ChildResult unlimited = RunProgram(VELDRIX_BINARY, options);
    ASSERT_EQ(DescribeEnd(unlimited), "exit 0") << unlimited.err;
    ASSERT_EQ(std::count(unlimited.out.begin(), unlimited.out.end(), '\n'),
              20001);

    SweepCounts counts;
    ASSERT_NO_FATAL_FAILURE(SweepLimits(options, unlimited, sweep.step,
                                        sweep.completeRunsToStop, counts));
    EXPECT_GT(counts.outOfMemory, 0) << "no limit ran out of memory";
    EXPECT_GE(counts.inARow, sweep.completeRunsToStop)
        << "no limit completed the listing";
    std::printf(
        "memory, %s: %d limits from %llu KiB to %llu KiB in %llu KiB steps; "
        "%d failed before main (main reached from %llu KiB), %d Out of "
        "Memory (the highest at %llu KiB), %d complete (from %llu KiB)\n",
        sweep.name, counts.swept,
        static_cast<unsigned long long>(kFirstLimit / 1024),
        static_cast<unsigned long long>(counts.lastLimit / 1024),
        static_cast<unsigned long long>(sweep.step / 1024), counts.beforeMain,
        static_cast<unsigned long long>(counts.firstMain / 1024),
        counts.outOfMemory,
        static_cast<unsigned long long>(counts.lastOutOfMemory / 1024),
        counts.complete,
        static_cast<unsigned long long>(counts.firstComplete / 1024));
  }
}

// In a UTF-8 locale, the limits too low to load the locale still give the
// UTF-8 connectors: the locale's name decides, and reading it needs no
// memory. So every run that completes prints exactly the unlimited listing.
TEST(MemoryLimitTest, EveryCompletedRunKeepsTheUtf8Connectors) {
#ifdef VELDRIX_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any "
                  "limit swept here";
#endif
  if (!AddressSpaceLimitHolds()) GTEST_SKIP() << kAddressSpaceLimitIgnored;
  TempTree dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(MakeWideTree(dir.path(), 6, 2, 1).directories, 6);

  ProgramRun options;
  options.directory = dir.path();
  options.locale = "C.UTF-8";
  const ChildResult unlimited = RunProgram(VELDRIX_BINARY, options);
  ASSERT_EQ(DescribeEnd(unlimited), "exit 0") << unlimited.err;
  ASSERT_NE(unlimited.out.find("\u251C\u2500\u2500\u2500"), std::string::npos)
      << unlimited.out;

  SweepCounts counts;
  ASSERT_NO_FATAL_FAILURE(
      SweepLimits(options, unlimited, kStep, kCompleteRunsToStop, counts));
  EXPECT_GE(counts.inARow, kCompleteRunsToStop)
      << "no limit completed the listing";
  std::printf("UTF-8 under memory limits: %d complete runs, from %llu KiB\n",
              counts.complete,
              static_cast<unsigned long long>(counts.firstComplete / 1024));
}

}  // namespace
