// The progress line: its text, its pace, and its erasure.
#include "app/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/capture.h"

namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, CountsCarryThousandsSeparators) {
  struct Case {
    std::int64_t directories;
    std::int64_t files;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "\rScanning: 0 directories, 0 files"},
      {1, 999, "\rScanning: 1 directories, 999 files"},
      {1000, 12345, "\rScanning: 1,000 directories, 12,345 files"},
      {999999, 1000000, "\rScanning: 999,999 directories, 1,000,000 files"},
      {2147483647, 9223372036854775807,
       "\rScanning: 2,147,483,647 directories, 9,223,372,036,854,775,807 "
       "files"},
  };
  for (const Case& c : cases) {
    char text[kProgressTextSize];
    std::size_t held = 0;
    const std::size_t size =
        FormatProgress(text, c.directories, c.files, 200, held);
    EXPECT_EQ(std::string(text, size), c.expected);
    EXPECT_EQ(held, size - 1);
  }
}

// The line never reaches the last column: cut to the directories, then left
// out. An update shorter than the line it replaces clears what is left of
// it, and one that is left out erases what is there.
TEST(ProgressLine, FitsTheTerminalsWidth) {
  // "Scanning: 12,345 directories, 67,890 files" is 42 characters,
  // "Scanning: 12,345 dirs" 21.
  const std::string whole = "\rScanning: 12,345 directories, 67,890 files";
  const std::string cut = "\rScanning: 12,345 dirs";
  struct Case {
    int columns;
    std::size_t held;  // what the line holds before
    std::string expected;
    std::size_t heldAfter;
  };
  const Case cases[] = {
      {200, 0, whole, 42},
      {80, 0, whole, 42},
      {43, 0, whole, 42},
      {42, 0, cut, 21},
      {22, 0, cut, 21},
      {21, 0, "", 0},
      {1, 0, "", 0},
      {0, 0, "", 0},
      {-1, 0, "", 0},
      // After a longer line, or a shorter one.
      {80, 50, whole + "\x1b[K", 42},
      {80, 30, whole, 42},
      {30, 42, cut + "\x1b[K", 21},
      {30, 21, cut, 21},
      {20, 21, "\r\x1b[K", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.columns << " columns, " << c.held << " held");
    char text[kProgressTextSize];
    std::size_t held = c.held;
    const std::size_t size =
        FormatProgress(text, 12345, 67890, c.columns, held);
    EXPECT_EQ(std::string(text, size), c.expected);
    EXPECT_EQ(held, c.heldAfter);
  }
}

// Runs a line over counts that `drive` changes, and returns what it wrote;
// `lasted` is set to how long the line existed.
template <typename Drive>
std::string Shown(ProgressTiming timing, Drive drive,
                  milliseconds* lasted = nullptr) {
  MemoryStream err;
  {
    const auto begin = std::chrono::steady_clock::now();
    ScanProgress progress;
    ProgressLine line(err.file(), progress, timing);
    drive(progress);
    line.Erase();
    if (lasted != nullptr) {
      *lasted = std::chrono::duration_cast<milliseconds>(
          std::chrono::steady_clock::now() - begin);
    }
  }
  return err.text();
}

TEST(ProgressLine, AShortScanShowsNothing) {
  const auto begin = std::chrono::steady_clock::now();
  const std::string text =
      Shown({milliseconds(10'000), milliseconds(100)}, [](ScanProgress& p) {
        p.directories = 5;
        p.files = 7;
      });
  EXPECT_EQ(text, "");
  // Erasing does not wait for the delay to pass.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(5'000));
}

TEST(ProgressLine, UpdatesWhileCountsChangeThenErases) {
  static const std::regex kUpdate(
      "\rScanning: ([0-9,]+) directories, "
      "([0-9,]+) files");
  const auto shownAtLeast = [](int atLeast) {
    return [atLeast](const std::string& text) {
      return std::distance(
                 std::sregex_iterator(text.begin(), text.end(), kUpdate),
                 std::sregex_iterator()) >= atLeast;
    };
  };
  WatchedStream err;
  milliseconds lasted{};
  std::int64_t lastDirectories = 0;
  {
    const auto begin = std::chrono::steady_clock::now();
    ScanProgress progress;
    ProgressLine line(err.file(), progress,
                      {milliseconds(20), milliseconds(100)});
    // Counts that change every millisecond or so, until the line has shown
    // them three times.
    int k = 1;
    for (; k < 10'000 && !err.WaitUntil(shownAtLeast(3), milliseconds(1));
         ++k) {
      progress.directories = k * 1000;
      progress.files = k * 10;
    }
    const std::int64_t last = (k + 1) * 1000;
    progress.directories = last;
    progress.files = last / 100;
    char shownLast[kProgressTextSize];
    std::size_t held = 0;
    const std::string lastText(
        shownLast, FormatProgress(shownLast, last, last / 100, 80, held));
    EXPECT_TRUE(err.WaitUntil(
        [&](const std::string& text) { return text.ends_with(lastText); },
        milliseconds(10'000)))
        << "the last counts were never shown";
    // Unchanged counts are not written again, in three intervals.
    const std::size_t shown = err.text().size();
    EXPECT_FALSE(err.WaitUntil(
        [shown](const std::string& text) { return text.size() > shown; },
        milliseconds(300)))
        << "written again unchanged";
    lastDirectories = last;
    line.Erase();
    lasted = std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::now() - begin);
  }
  const std::string text = err.Close();
  ASSERT_GE(text.size(), 4u);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K");
  const std::string updates = text.substr(0, text.size() - 4);
  int count = 0;
  long last = 0;
  for (auto it = std::sregex_iterator(updates.begin(), updates.end(), kUpdate);
       it != std::sregex_iterator(); ++it) {
    std::string digits = (*it)[1];
    std::erase(digits, ',');
    const long directories = std::stol(digits);
    EXPECT_GT(directories, last) << "written again unchanged";
    last = directories;
    ++count;
  }
  // Every byte before the erase belongs to an update.
  EXPECT_EQ(std::regex_replace(updates, kUpdate, ""), "");
  EXPECT_GE(count, 2);
  // Paced: at most one update per 100 ms, although the counts changed
  // every millisecond or so until the third.
  EXPECT_LE(count, lasted.count() / 100 + 1);
  EXPECT_EQ(last, lastDirectories);
}

}  // namespace
