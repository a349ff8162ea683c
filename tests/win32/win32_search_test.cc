// The Windows directory search on drives mapped under wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dos_calls.h"
#include "tests/win32/wine_fixture.h"

namespace {

using win_test::MappedDrive;

// What one whole search gave. `names` keeps the order and any repeats, while `attributes` is keyed
// by name, so a test that compares the map does not depend on the order of the listing.
struct Listed {
  std::uint16_t result = 0;  // of DosFindFirst
  std::vector<std::string> names;
  std::map<std::string, std::uint16_t> attributes;
};

// Runs a search from start to end on a handle of its own, one entry for each call. The first entry
// comes from DosFindFirst itself, so the loop stores before it asks for the next one. Whatever
// result other than kNoError DosFindNext gives ends the loop and is not kept; `result` in the
// returned value is that of DosFindFirst alone.
Listed List(const std::string& pattern) {
  Listed listed;
  HDIR handle = kNewHandle;
  FILEFINDBUF found;
  std::uint16_t count = 1;
  listed.result = DosFindFirst(pattern.c_str(), &handle, 0x37, &found,
                               sizeof found, &count, 0);
  std::uint16_t result = listed.result;
  while (result == kNoError) {
    listed.names.push_back(found.achName);
    listed.attributes[found.achName] = found.attrFile;
    // The call takes the count by address, so it is set again to ask for one entry.
    count = 1;
    result = DosFindNext(handle, &found, sizeof found, &count);
  }
  // After a failed DosFindFirst there is no search to end, and `handle` is left alone.
  if (listed.result == kNoError) {
    EXPECT_EQ(DosFindClose(handle), kNoError);
  }
  return listed;
}

TEST(Win32Search, ReportsProtectedMode) {
  std::uint8_t mode = 0;
  EXPECT_EQ(DosGetMachineMode(&mode), kNoError);
  EXPECT_EQ(mode, 1);
}

TEST(Win32Search, GivesTheSystemsAttributesMasked) {
  MappedDrive drive('M');
  drive.AddFile(L"plain");
  drive.AddFile(L"hidden system",
                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  drive.AddFile(L"read-only", FILE_ATTRIBUTE_READONLY);
  drive.AddFile(L".dotfile");
  drive.AddDir(L".dotdir");
  drive.AddDir(L"System Dir", FILE_ATTRIBUTE_SYSTEM);
  drive.AddDir(L"sub");
  drive.AddFile(L"sub\\inner");

  const Listed root = List("M:\\*.*");
  ASSERT_EQ(root.result, kNoError);
  // The root of a drive has no "." or "..", as on DOS.
  const std::map<std::string, std::uint16_t> expected = {
      {"plain", kAttrArchive},
      {"hidden system", kAttrArchive | kAttrHidden | kAttrSystem},
      {"read-only", kAttrArchive | kAttrReadOnly},
      // wine marks names that begin with a period hidden
      {".dotfile", kAttrArchive | kAttrHidden},
      {".dotdir", kAttrDirectory | kAttrHidden},
      {"System Dir", kAttrDirectory | kAttrSystem},
      {"sub", kAttrDirectory},
  };
  // Comparing whole maps also fails on a name too many, so this shows that "inner" does not turn
  // up in the listing of the root.
  EXPECT_EQ(root.attributes, expected);

  // The letter is in lower case here and must reach the same drive as "M:".
  const Listed sub = List("m:\\sub\\*.*");
  ASSERT_EQ(sub.result, kNoError);
  EXPECT_EQ(sub.names, (std::vector<std::string>{".", "..", "inner"}));

  // The system gives "." the attributes of its own directory; here it keeps
  // the directory bit alone, so a hidden directory does not count itself.
  const Listed system = List("M:\\System Dir\\*.*");
  const std::map<std::string, std::uint16_t> dots = {{".", kAttrDirectory},
                                                     {"..", kAttrDirectory}};
  EXPECT_EQ(system.attributes, dots);
}

TEST(Win32Search, EmptyDriveAndLetterWithoutDriveFindNothing) {
  MappedDrive empty('P');
  // Without "." and ".." an empty root has no entry to give first. Which error says so is left
  // open; only success is wrong.
  EXPECT_NE(List("P:\\*.*").result, kNoError);
  // A mapping of Q already in the wine prefix would let the next search succeed, so it is removed
  // first.
  win_test::UnmapDrive('Q');
  EXPECT_EQ(List("Q:\\*.*").result, kErrorPathNotFound);
  EXPECT_EQ(List("P:\\missing\\*.*").result, kErrorPathNotFound);
}

// Names are made from UTF-16 and expected as UTF-8 bytes: U+00E9 becomes C3 A9, and U+1F600, a
// surrogate pair in UTF-16, becomes the four bytes F0 9F 98 80.
TEST(Win32Search, NamesComeBackAsUtf8) {
  MappedDrive drive('S');
  drive.AddDir(L"My Documents");
  drive.AddFile(L"caf\u00e9");
  drive.AddDir(L"\u041c\u0438\u0440");
  drive.AddFile(L"\u65e5\u672c \U0001F600");
  drive.AddFile(L"\u041c\u0438\u0440\\inside");
  const Listed root = List("S:\\*.*");
  ASSERT_EQ(root.result, kNoError);
  const std::map<std::string, std::uint16_t> expected = {
      {"My Documents", kAttrDirectory},
      {"caf\xC3\xA9", kAttrArchive},
      {"\xD0\x9C\xD0\xB8\xD1\x80", kAttrDirectory},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", kAttrArchive},
  };
  EXPECT_EQ(root.attributes, expected);
  // A name read back from a listing opens its own directory.
  const Listed inner = List("S:\\\xD0\x9C\xD0\xB8\xD1\x80\\*.*");
  EXPECT_EQ(inner.names, (std::vector<std::string>{".", "..", "inside"}));
}

TEST(Win32Search, HostLinksAreFilesAndNeverDirectories) {
  MappedDrive drive('R');
  drive.AddDir(L"target");
  drive.AddFile(L"target\\file");
  drive.AddHostLink(L"to-dir", "target");
  drive.AddHostLink(L"to-file", "target/file");
  const Listed root = List("R:\\*.*");
  ASSERT_EQ(root.result, kNoError);
  // The name has to be there before `at` looks it up, as `at` throws on a missing key.
  ASSERT_EQ(root.attributes.count("to-dir"), 1u);
  EXPECT_EQ(root.attributes.at("to-dir") & kAttrDirectory, 0);
  EXPECT_EQ(root.attributes.at("target"), kAttrDirectory);
  ASSERT_EQ(root.attributes.count("to-file"), 1u);
  EXPECT_EQ(root.attributes.at("to-file") & kAttrDirectory, 0);
}

TEST(Win32Search, HandlesFollowBothMachineModes) {
  MappedDrive drive('T');
  drive.AddDir(L"a");
  drive.AddDir(L"b");
  drive.AddFiles(L"a", 3);
  drive.AddFiles(L"b", 2);

  // Two searches open at once, interleaved, each whole.
  HDIR first = kNewHandle;
  HDIR second = kNewHandle;
  FILEFINDBUF found;
  std::uint16_t count = 1;
  ASSERT_EQ(
      DosFindFirst("T:\\a\\*.*", &first, 0x37, &found, sizeof found, &count, 0),
      kNoError);
  ASSERT_EQ(DosFindFirst("T:\\b\\*.*", &second, 0x37, &found, sizeof found,
                         &count, 0),
            kNoError);
  EXPECT_NE(first, second);
  EXPECT_NE(first, kNewHandle);
  // Each count starts at one for the entry DosFindFirst has already returned: 1 + 4 more makes 5
  // in "a", 1 + 3 makes 4 in "b".
  int inA = 1;
  int inB = 1;
  bool moreA = true;
  bool moreB = true;
  // Both searches write to the same `found` and `count`, so each one's position has to live behind
  // its handle.
  while (moreA || moreB) {
    if (moreA) {
      moreA = DosFindNext(first, &found, sizeof found, &count) == kNoError;
      inA += moreA ? 1 : 0;
    }
    if (moreB) {
      moreB = DosFindNext(second, &found, sizeof found, &count) == kNoError;
      inB += moreB ? 1 : 0;
    }
  }
  EXPECT_EQ(inA, 5);  // ".", ".." and three files
  EXPECT_EQ(inB, 4);
  EXPECT_EQ(DosFindClose(first), kNoError);
  // A closed handle is refused by both calls, while `second`, still open, can be closed normally
  // afterwards.
  EXPECT_EQ(DosFindClose(first), kErrorInvalidHandle);
  EXPECT_EQ(DosFindNext(first, &found, sizeof found, &count),
            kErrorInvalidHandle);
  EXPECT_EQ(DosFindClose(second), kNoError);

  // Real mode's one handle: a new search on it ends the old one.
  HDIR system = kSystemHandle;
  ASSERT_EQ(DosFindFirst("T:\\a\\*.*", &system, 0x37, &found, sizeof found,
                         &count, 0),
            kNoError);
  // The search in "a" is still open with entries left. The count of 4 below is that of "b" alone,
  // and one close then ends the handle.
  ASSERT_EQ(DosFindFirst("T:\\b\\*.*", &system, 0x37, &found, sizeof found,
                         &count, 0),
            kNoError);
  EXPECT_EQ(system, kSystemHandle);
  int inSystem = 1;
  while (DosFindNext(system, &found, sizeof found, &count) == kNoError) {
    ++inSystem;
  }
  EXPECT_EQ(inSystem, 4);
  EXPECT_EQ(DosFindClose(system), kNoError);
}

}  // namespace
