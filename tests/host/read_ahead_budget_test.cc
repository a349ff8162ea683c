// Read-ahead's budget: when a worker rests on a full share, and every way
// its rest ends. A worker rests on its own thread here; a rest that never
// ends fails the test after a generous deadline, rather than hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>

#include "platform/posix/read_ahead/budget.h"

namespace {

using read_ahead::Budget;

constexpr int kWorkers = 2;

// Worker 0's RestIfFull on a thread of its own.
std::future<void> RestOnAThread(Budget& budget) {
  return std::async(std::launch::async, [&budget] { budget.RestIfFull(0); });
}

// True if the rest ended in time; else ends it, so that the thread can be
// joined.
bool Ends(Budget& budget, std::future<void>& rest) {
  if (rest.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
    return true;
  }
  budget.Stop();
  rest.wait();
  return false;
}

TEST(ReadAheadBudgetTest, AWorkerWithinItsShareReadsOn) {
  Budget budget(kWorkers);
  budget.Hold(0, budget.FirstShare());
  budget.RestIfFull(0);  // returns at once
}

TEST(ReadAheadBudgetTest, AFullShareRestsUntilTheScanHasTakenHalfBack) {
  Budget budget(kWorkers);
  const std::int64_t share = budget.FirstShare();
  budget.Hold(0, share + 1);
  std::future<void> rest = RestOnAThread(budget);
  // Served from what worker 0 read, a listing at a time, down to half.
  for (std::int64_t left = share + 1; left > share / 2; left -= share / 8) {
    budget.Serve(0, share / 8);
  }
  EXPECT_TRUE(Ends(budget, rest));
}

TEST(ReadAheadBudgetTest, TheScanReachingUnreadWorkLetsItsReaderReadToTwice) {
  Budget budget(kWorkers);
  const std::int64_t share = budget.FirstShare();
  budget.Hold(0, share + 1);
  std::future<void> rest = RestOnAThread(budget);
  // Overdraw ends only a rest: it is said again until the rest has begun.
  while (rest.wait_for(std::chrono::milliseconds(1)) !=
         std::future_status::ready) {
    budget.Overdraw(0);
  }
  budget.Hold(0, share - 2);
  budget.RestIfFull(0);  // within twice its share: reads on
  budget.Hold(0, 2);
  rest = RestOnAThread(budget);  // past twice: rests again
  budget.Unhold(0, 2 * share);
  EXPECT_TRUE(Ends(budget, rest));
}

// The shares grow while the scan waits with a worker resting, but never
// past what the scan has been served.
TEST(ReadAheadBudgetTest, TheScanWaitingGrowsTheSharesUpToWhatItWasServed) {
  Budget budget(kWorkers);
  const std::int64_t share = budget.FirstShare();
  const std::int64_t total = share * kWorkers;
  budget.Hold(1, 2 * total);
  budget.Serve(1, 2 * total);
  budget.Hold(0, share + 1);
  std::future<void> rest = RestOnAThread(budget);
  while (rest.wait_for(std::chrono::milliseconds(1)) !=
         std::future_status::ready) {
    budget.ScanStarved();
  }
  // Twice the shares now, and no more: what was served was twice the total.
  budget.Hold(0, share - 2);
  budget.RestIfFull(0);
  budget.ScanStarved();
  budget.Hold(0, 2);
  rest = RestOnAThread(budget);
  for (int k = 0; k < 100; ++k) budget.ScanStarved();
  EXPECT_NE(rest.wait_for(std::chrono::milliseconds(10)),
            std::future_status::ready);
  budget.Stop();
  EXPECT_TRUE(Ends(budget, rest));
}

TEST(ReadAheadBudgetTest, StoppingEndsEveryRestAndBeginsNone) {
  Budget budget(kWorkers);
  budget.Hold(0, budget.FirstShare() + 1);
  std::future<void> rest = RestOnAThread(budget);
  budget.Stop();
  EXPECT_TRUE(Ends(budget, rest));
  budget.RestIfFull(0);  // returns at once
}

}  // namespace
