#include "app/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/root_path.h"
#include "platform/fake/fake_volume.h"
#include "tests/support/capture.h"

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result RunWith(FakeVolume& volume, std::vector<const char*> args) {
  // putenv, which keeps the string, is the call both hosts have.
  static char cLocale[] = "LC_ALL=C";
  putenv(cLocale);
  args.insert(args.begin(), "veldrix");
  ScopedVolume mounted(volume);
  MemoryStream out;
  MemoryStream err;
  const int status =
      Run(static_cast<int>(args.size()), args.data(), out.file(), err.file());
  return Result{status, out.text(), err.text()};
}

constexpr char kNotice[] =
    "Copyright (c) the VELDRIX authors.\n"
    "Free software under the MIT License; see LICENSE.\n\n";

TEST(Run, ListsTheDriveTheArgumentNames) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* pattern;
    const char* rootLine;
  };
  const Case cases[] = {
      {"no argument", {}, "\\*.*", "\\ (has 1 files)\n"},
      {"lower case", {"d"}, "d:\\*.*", "d:\\ (has 1 files)\n"},
      {"upper case", {"D"}, "D:\\*.*", "D:\\ (has 1 files)\n"},
      {"a path", {"D:\\SOMEDIR"}, "D:\\*.*", "D:\\ (has 1 files)\n"},
      {"more arguments", {"z", "y", "1"}, "z:\\*.*", "z:\\ (has 1 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolume volume;
    volume.AddFile("\\F");
    const Result result = RunWith(volume, c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.rootLine);
    ASSERT_FALSE(volume.patterns.empty());
    EXPECT_EQ(volume.patterns.front(), c.pattern);
    const std::string tail =
        std::string(kNotice) + "Please wait....now scanning disk...\n\n";
    ASSERT_GE(result.err.size(), tail.size());
    EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
    EXPECT_EQ(result.err.rfind("VELDRIX (v 0.02 of ", 0), 0u);
  }
}

TEST(Run, RefusesAFirstCharacterThatIsNotALetter) {
  for (const char* arg :
       {"1", "@", "[", "`", "{", "", "\xC4", "\xE4", "\xFF"}) {
    SCOPED_TRACE(arg);
    FakeVolume volume;
    const Result result = RunWith(volume, {arg});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(volume.patterns.empty());
    const std::string tail =
        std::string(kNotice) + "Error: Drive letter must be provided!\n";
    ASSERT_GE(result.err.size(), tail.size());
    EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
  }
}

TEST(Run, TitleLineCarriesVersionAndBuildDate) {
  FakeVolume volume;
  const Result result = RunWith(volume, {});
  const std::string title = result.err.substr(0, result.err.find('\n') + 1);
  // "Mmm dd yyyy": eleven characters between "of " and "):".
  EXPECT_EQ(
      title.size(),
      std::string("VELDRIX (v 0.02 of Dec 22 2026): View Disk Tree Structure\n")
          .size());
  EXPECT_EQ(title.substr(0, 19), "VELDRIX (v 0.02 of ");
  EXPECT_EQ(title.substr(30), "): View Disk Tree Structure\n");
}

TEST(Run, AsksForHandlesByTheMachineMode) {
  for (std::uint8_t mode : {0, 1}) {
    FakeVolume volume;
    volume.machineMode = mode;
    volume.AddDir("\\A\\B");
    RunWith(volume, {"c"});
    ASSERT_EQ(volume.requestedHandles.size(), 3u);
    for (HDIR handle : volume.requestedHandles) {
      EXPECT_EQ(handle, mode == 1 ? kNewHandle : kSystemHandle);
    }
  }
}

// A directory that the descriptor limit leaves unreachable, at the top or
// deep down: one line naming the reason, status 255, and no listing at all,
// never a short one.
TEST(Run, UnreachableForWantOfDescriptorsEndsWithTheReasonAndNoListing) {
  for (const char* failing : {"\\", "\\A\\B"}) {
    SCOPED_TRACE(failing);
    FakeVolume volume;
    volume.AddDir("\\A\\B\\C");
    volume.AddFile("\\A\\F");
    volume.AddDir("\\Z");
    volume.FailListing(failing, kErrorTooManyOpenFiles);
    const Result result = RunWith(volume, {});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    const std::string ending =
        std::string("scanning disk...\n\nError: cannot open directories: ") +
        std::strerror(EMFILE) + "\n";
    EXPECT_TRUE(result.err.ends_with(ending)) << result.err;
    EXPECT_EQ(volume.openSearches, 0);
  }
}

TEST(RootPath, TakesOnlyTheFirstCharacterOfALongArgument) {
  std::string longArgument(5000, 'q');
  const char* argv[] = {"veldrix", longArgument.c_str()};
  char rootPath[kRootPathSize];
  std::memset(rootPath, '#', sizeof rootPath);
  ASSERT_TRUE(BuildRootPath(2, argv, rootPath));
  EXPECT_STREQ(rootPath, "q:\\");
  EXPECT_EQ(rootPath[4], '#');
}

TEST(RootPath, AcceptsExactlyTheFiftyTwoLetters) {
  for (int c = 1; c < 256; ++c) {
    const char arg[2] = {static_cast<char>(c), '\0'};
    const char* argv[] = {"veldrix", arg};
    char rootPath[kRootPathSize];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(BuildRootPath(2, argv, rootPath), letter) << c;
  }
  const char* none[] = {"veldrix"};
  char rootPath[kRootPathSize];
  ASSERT_TRUE(BuildRootPath(0, none, rootPath));
  EXPECT_STREQ(rootPath, "\\");
}

}  // namespace
