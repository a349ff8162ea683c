// How read-ahead is chosen on a disk: the verdict from its rotational flag and
// what its first reads took.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/posix/read_ahead/limits.h"

namespace {

constexpr std::int64_t kMicro = 1000;
// Durations are counted in nanoseconds, the unit of kSeekNanoseconds, so 8 * kMilli is 8,000,000.
constexpr std::int64_t kMilli = 1000 * kMicro;

// One disk as JudgeDisk sees it: the rotational flag, what its first reads took in nanoseconds,
// and the verdict expected from the two together.
struct DiskCase {
  const char* label;
  bool rotational;
  std::vector<std::int64_t> times;
  DiskVerdict verdict;
};

TEST(ReadAheadChoiceTest, OnlyASpinningDiskThatSeeksIsReadSequentially) {
  // Eight samples matter: seven slow reads on a rotational disk still leave the verdict undecided,
  // while eight settle it.
  const std::vector<std::int64_t> cached(8, 20 * kMicro);
  const std::vector<std::int64_t> seeking(8, 8 * kMilli);
  // With eight times, a rotational disk becomes sequential once half of them reach
  // kSeekNanoseconds. In "half the reads seek", 8, 6, 12 and 2 ms count against four reads of 30
  // microseconds; with the 2 ms read gone, three of eight stay parallel. A time equal to the limit
  // counts as a seek.
  const DiskCase cases[] = {
      {"solid state, nothing timed", false, {}, DiskVerdict::kParallel},
      {"solid state, slow reads", false, seeking, DiskVerdict::kParallel},
      {"rotational, nothing timed yet", true, {}, DiskVerdict::kUndecided},
      {"rotational, seven seeks so far", true,
       std::vector<std::int64_t>(7, 8 * kMilli), DiskVerdict::kUndecided},
      {"rotational, cached", true, cached, DiskVerdict::kParallel},
      {"rotational, every read seeks", true, seeking, DiskVerdict::kSequential},
      {"virtual disk, cold",
       true,
       {300 * kMicro, 150 * kMicro, 900 * kMicro, 80 * kMicro, 1200 * kMicro,
        400 * kMicro, 60 * kMicro, 1900 * kMicro},
       DiskVerdict::kParallel},
      {"half the reads seek",
       true,
       {8 * kMilli, 30 * kMicro, 6 * kMilli, 30 * kMicro, 12 * kMilli,
        30 * kMicro, 2 * kMilli, 30 * kMicro},
       DiskVerdict::kSequential},
      {"three of eight seek",
       true,
       {8 * kMilli, 30 * kMicro, 6 * kMilli, 30 * kMicro, 12 * kMilli,
        30 * kMicro, 30 * kMicro, 30 * kMicro},
       DiskVerdict::kParallel},
      {"just below a seek", true,
       std::vector<std::int64_t>(8, kSeekNanoseconds - 1),
       DiskVerdict::kParallel},
      {"just a seek", true, std::vector<std::int64_t>(8, kSeekNanoseconds),
       DiskVerdict::kSequential},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(JudgeDisk(c.rotational, c.times), c.verdict);
  }
}

}  // namespace
