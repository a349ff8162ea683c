#include "platform/posix/level_index.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// After each removal, every directory still entered must be found and none
// removed, through the growths of the table on the way: the walk enters
// levels going down and removes them coming back up, or all below a level
// at once.
TEST(LevelIndex, FindsWhatIsEnteredThroughGrowthAndRemovals) {
  constexpr std::size_t kLevels = 700;
  // Inodes close together, and two devices, as on a real chain.
  const auto dev = [](std::size_t k) { return static_cast<dev_t>(k % 2 + 1); };
  const auto ino = [](std::size_t k) { return static_cast<ino_t>(k * 3); };
  LevelIndex index;
  for (std::size_t k = 0; k < kLevels; ++k) {
    ASSERT_FALSE(index.Has(dev(k), ino(k))) << k;
    index.Add(dev(k), ino(k));
  }
  std::vector<bool> entered(kLevels, true);
  // A scrambled order tests every slot an entry can leave a gap in.
  for (std::size_t n = 0; n < kLevels; ++n) {
    const std::size_t k = n * 401 % kLevels;
    index.Remove(dev(k), ino(k));
    entered[k] = false;
    for (std::size_t j = 0; j < kLevels; ++j) {
      ASSERT_EQ(index.Has(dev(j), ino(j)), entered[j])
          << j << " after " << n + 1 << " removals";
    }
  }
  index.Add(dev(5), ino(5));
  EXPECT_TRUE(index.Has(dev(5), ino(5)));
  index.Clear();
  EXPECT_FALSE(index.Has(dev(5), ino(5)));
}

}  // namespace
