// The rules every host's search shares: the argument checks, which handle a
// search gets, handle 1, and when handles run out.
#include "platform/search_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A search that remembers which directory it lists.
struct Probe {
  int directory = 0;
};

class SearchTableTest : public ::testing::Test {
 protected:
  // DosFindFirst of `directory` with the well-formed arguments; a directory
  // below 0 fails to open.
  std::uint16_t First(HDIR& handle, int directory) {
    const std::uint16_t count = 1;
    return table.First(
        &handle, sizeof(FILEFINDBUF), &count, 0,
        [&](Probe& search) {
          ++starts;
          if (directory < 0) return kErrorPathNotFound;
          search.directory = directory;
          return kNoError;
        },
        [&](Probe&) { ++ends; });
  }

  // The directory the search on `handle` lists, or -1 if it is not open.
  int Listed(HDIR handle) {
    int directory = -1;
    const std::uint16_t count = 1;
    FILEFINDBUF found;
    table.FindNext(handle, &found, sizeof(FILEFINDBUF), &count,
                   [&](Probe& search, FILEFINDBUF*) {
                     directory = search.directory;
                     return kNoError;
                   });
    return directory;
  }

  std::uint16_t Close(HDIR handle) {
    return table.Close(handle, [&](Probe&) { ++ends; });
  }

  SearchTable<Probe> table;
  int starts = 0;  // searches begun
  int ends = 0;    // searches given up
};

TEST_F(SearchTableTest, MalformedCallsAreRefusedBeforeAnySearchStarts) {
  struct Case {
    HDIR handle;
    std::uint16_t resultLength;
    std::uint16_t searchCount;
    std::uint32_t reserved;
    std::uint16_t refusal;
  };
  const std::uint16_t full = sizeof(FILEFINDBUF);
  const std::vector<Case> cases = {
      {kNewHandle, full - 1, 1, 0, kErrorBufferOverflow},
      {kNewHandle, full, 0, 0, kErrorBufferOverflow},
      {kNewHandle, full, 2, 0, kErrorBufferOverflow},
      {kSystemHandle, full, 1, 1, kErrorBufferOverflow},
      {0, full, 1, 0, kErrorInvalidHandle},
      {2, full, 1, 0, kErrorInvalidHandle},
      {kLastHandle, full, 1, 0, kErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    HDIR handle = c.handle;
    EXPECT_EQ(table.First(
                  &handle, c.resultLength, &c.searchCount, c.reserved,
                  [&](Probe&) {
                    ++starts;
                    return kNoError;
                  },
                  [](Probe&) {}),
              c.refusal)
        << c.handle << " " << c.resultLength << " " << c.searchCount;
    EXPECT_EQ(handle, c.handle);
  }
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(table.open(), 0);

  HDIR open = kNewHandle;
  ASSERT_EQ(First(open, 7), kNoError);
  FILEFINDBUF found;
  for (const std::uint16_t count : {0, 2}) {
    EXPECT_EQ(table.FindNext(open, &found, sizeof(FILEFINDBUF), &count,
                             [](Probe&, FILEFINDBUF*) { return kNoError; }),
              kErrorBufferOverflow);
  }
  const std::uint16_t one = 1;
  EXPECT_EQ(table.FindNext(open, &found, sizeof(FILEFINDBUF) - 1, &one,
                           [](Probe&, FILEFINDBUF*) { return kNoError; }),
            kErrorBufferOverflow);
  for (const HDIR closed :
       {HDIR{0}, kSystemHandle, HDIR(open + 1), kNewHandle}) {
    EXPECT_EQ(Listed(closed), -1) << closed;
    EXPECT_EQ(Close(closed), kErrorInvalidHandle) << closed;
  }
  EXPECT_EQ(Listed(open), 7);
}

// New handles start at 2, the lowest free first; handle 1 is never one.
// A search that fails to open takes no handle.
TEST_F(SearchTableTest, NewSearchesTakeTheLowestFreeHandle) {
  std::vector<HDIR> handles(3, kNewHandle);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(First(handles[k], 10 + k), kNoError);
  EXPECT_EQ(handles, (std::vector<HDIR>{2, 3, 4}));
  EXPECT_EQ(Close(3), kNoError);
  EXPECT_EQ(Close(3), kErrorInvalidHandle);
  EXPECT_EQ(ends, 1);

  HDIR failed = kNewHandle;
  EXPECT_EQ(First(failed, -1), kErrorPathNotFound);
  EXPECT_EQ(failed, kNewHandle);
  EXPECT_EQ(Listed(3), -1);

  HDIR again = kNewHandle;
  ASSERT_EQ(First(again, 20), kNoError);
  EXPECT_EQ(again, 3);
  EXPECT_EQ(Listed(2), 10);
  EXPECT_EQ(Listed(3), 20);
  EXPECT_EQ(Listed(4), 12);
  EXPECT_EQ(table.open(), 3);
}

// Handle 1 always exists: a search asked for on it ends the one it holds,
// even when the new one then fails, and leaves the others.
TEST_F(SearchTableTest, HandleOneEndsTheSearchItHolds) {
  HDIR other = kNewHandle;
  ASSERT_EQ(First(other, 5), kNoError);
  HDIR system = kSystemHandle;
  ASSERT_EQ(First(system, 1), kNoError);
  EXPECT_EQ(system, kSystemHandle);
  ASSERT_EQ(First(system, 2), kNoError);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(Listed(kSystemHandle), 2);
  EXPECT_EQ(table.open(), 2);

  EXPECT_EQ(First(system, -1), kErrorPathNotFound);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(Listed(kSystemHandle), -1);
  EXPECT_EQ(Listed(other), 5);
  EXPECT_EQ(table.open(), 1);
}

// Every handle from 2 to the last below kNewHandle can be open at once;
// one more is refused without a start, until one closes.
TEST_F(SearchTableTest, HandlesRunOutAtTheLastBelowNewHandle) {
  for (unsigned k = 2; k <= kLastHandle; ++k) {
    HDIR handle = kNewHandle;
    ASSERT_EQ(First(handle, static_cast<int>(k)), kNoError);
    ASSERT_EQ(handle, k);
  }
  const int started = starts;
  HDIR refused = kNewHandle;
  EXPECT_EQ(First(refused, 0), kErrorNoMoreSearchHandles);
  EXPECT_EQ(starts, started);
  HDIR system = kSystemHandle;
  EXPECT_EQ(First(system, 1), kNoError);

  EXPECT_EQ(Close(1000), kNoError);
  EXPECT_EQ(First(refused, 0), kNoError);
  EXPECT_EQ(refused, 1000);
}

// A host may choose its own new handles; handle 1 among them, and none.
TEST_F(SearchTableTest, AHostMayChooseItsHandles) {
  const std::uint16_t count = 1;
  const auto start = [](Probe&) { return kNoError; };
  const auto end = [](Probe&) {};
  for (const HDIR chosen : {HDIR{40}, kSystemHandle, HDIR{9}}) {
    HDIR handle = kNewHandle;
    ASSERT_EQ(table.First(&handle, sizeof(FILEFINDBUF), &count, 0, start, end,
                          [=] { return chosen; }),
              kNoError);
    EXPECT_EQ(handle, chosen);
    EXPECT_NE(Listed(chosen), -1);
  }
  HDIR none = kNewHandle;
  EXPECT_EQ(table.First(&none, sizeof(FILEFINDBUF), &count, 0, start, end,
                        [] { return kNewHandle; }),
            kErrorNoMoreSearchHandles);
  EXPECT_EQ(none, kNewHandle);
  EXPECT_EQ(table.open(), 3);
}

}  // namespace
