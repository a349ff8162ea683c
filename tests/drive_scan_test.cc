/*
 * Runs ScanDrive against in-memory volumes and checks the table it fills, the searches it makes
 * and the listing printed from that table. A ScopedVolume must be alive during a scan, because the
 * search calls answer from the mounted volume. The volume also records patterns, requested handles
 * and open searches, which lets tests check how the scan worked as well as its result. Expected
 * listings come from literals, shared examples or, for random volumes, a second implementation run
 * on the same data.
 */
#include "tree/drive_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/fake/fake_volume.h"
#include "tests/support/capture.h"
#include "tests/support/examples.h"
#include "tests/support/glyphs.h"
#include "tests/support/literal_reference.h"
#include "tests/support/small_stack.h"
#include "tree/character_sets.h"
#include "tree/tree_printer.h"

namespace {

// The mount ends on return, so one volume can be listed repeatedly, even with its mode changed in
// between. A scan that ends early is reported here, yet whatever was gathered is still printed.
std::string Listing(FakeVolume& volume, const char* rootPath = "D:\\") {
  ScopedVolume mounted(volume);
  NodeTable table;
  EXPECT_EQ(ScanDrive(table, rootPath, volume.machineMode), ScanEnd::kWhole);
  return Capture([&](std::FILE* out) {
    PrintTree(table, out, CharacterSetGlyphs("UTF-8"));
  });
}

std::vector<std::string> Names(const NodeTable& table) {
  std::vector<std::string> names;
  for (int i = 0; i < table.count(); ++i) names.emplace_back(table[i].name);
  return names;
}

TEST(DriveScan, ClassifiesEntriesByAttributeWord) {
  struct Case {
    const char* name;
    std::uint16_t attrFile;
    bool listed;
    bool counted;
  };
  // A leading period hides a directory only when its attribute word is kAttrDirectory alone; with
  // another bit set, as in .DOTHID, the entry counts as a file. HIGH and HIGHARC differ by the
  // archive bit, which is enough to make an entry count.
  const Case cases[] = {
      {"SUB", kAttrDirectory, true, false},
      {"HIDDEN", kAttrDirectory | kAttrHidden | kAttrSystem, true, false},
      {".DOTDIR", kAttrDirectory, false, false},
      {".DOTHID", kAttrDirectory | kAttrHidden, false, true},
      {".DOTARC", kAttrDirectory | kAttrArchive, false, true},
      {"RO.TXT", kAttrReadOnly, false, true},
      {"HID.TXT", kAttrHidden, false, true},
      {"SYS.TXT", kAttrSystem, false, true},
      {"ARC.TXT", kAttrArchive, false, true},
      {"PLAIN", 0, false, true},
      {"LABEL", 0x08, false, false},
      {"HIGH", 0x40 | 0x80 | 0x100, false, false},
      {"HIGHARC", 0x100 | kAttrArchive, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolume volume;
    volume.Directory("\\").entries = {{c.name, c.attrFile}};
    ScopedVolume mounted(volume);
    NodeTable table;
    ASSERT_EQ(ScanDrive(table, "D:\\", 1), ScanEnd::kWhole);
    // The root is always in the table, so a listed entry makes the count 2.
    EXPECT_EQ(table.count(), c.listed ? 2 : 1);
    EXPECT_EQ(table[0].fileCount, c.counted ? 1 : 0);
  }
}

TEST(DriveScan, ListsTheExamplesEndToEnd) {
  FakeVolume small;
  for (const char* file : {"\\IO.SYS", "\\MSDOS.SYS", "\\CONFIG.SYS"}) {
    small.AddFile(file, kAttrHidden | kAttrSystem);
  }
  small.AddDir("\\DOS");
  small.AddDir("\\UTIL");
  for (int i = 0; i < 10; ++i) small.AddFile("\\DOS\\F" + std::to_string(i));
  small.AddFile("\\DOS\\SUB\\A");
  small.AddFile("\\DOS\\SUB\\B", kAttrReadOnly);
  EXPECT_EQ(Listing(small), RenderListing(kDosAndUtilListing, kUtf8Text));

  FakeVolume deep;
  for (const char* dir :
       {"\\A", "\\B", "\\K", "\\A\\A1", "\\A\\A2", "\\A\\A1\\A1X",
        "\\A\\A1\\A1Y", "\\A\\A1\\A1X\\A1XQ", "\\B\\B1", "\\B\\B1\\B1P",
        "\\B\\B1\\B1R", "\\B\\B1\\B1P\\B1PZ", "\\K\\K1\\K1R\\K1RM"}) {
    deep.AddDir(dir);
  }
  // K1 and K1R were never added by themselves: adding the path \K\K1\K1R\K1RM created them as
  // missing parents.
  deep.AddFile("\\K\\K1\\K1R\\K1RM\\F");
  EXPECT_EQ(Listing(deep), RenderListing(kDeeperListing, kUtf8Text));
}

// A directory's subdirectories enter the table together when it is searched, before the scan
// descends into the first of them. That is why MID at index 3 precedes Q at index 4, although
// \ZED\Q is searched before \MID. Names keep the order of the search and are not sorted.
TEST(DriveScan, KeepsTheSearchOrderAndTableShape) {
  FakeVolume volume;
  for (const char* dir : {"\\ZED", "\\ALPHA", "\\MID", "\\ALPHA\\Z2",
                          "\\ALPHA\\A1", "\\ZED\\Q"}) {
    volume.AddDir(dir);
  }
  ScopedVolume mounted(volume);
  NodeTable table;
  ASSERT_EQ(ScanDrive(table, "\\", 1), ScanEnd::kWhole);
  EXPECT_EQ(Names(table), (std::vector<std::string>{"\\", "ZED", "ALPHA", "MID",
                                                    "Q", "Z2", "A1"}));
  // Q belongs to ZED at index 1, Z2 to ALPHA at index 2.
  EXPECT_EQ(table[4].parent, 1);
  EXPECT_EQ(table[5].parent, 2);
  EXPECT_EQ(table[5].level, 2);
  // Each directory listed once, depth first, paths built from the parent's.
  EXPECT_EQ(volume.patterns,
            (std::vector<std::string>{"\\*.*", "\\ZED\\*.*", "\\ZED\\Q\\*.*",
                                      "\\ALPHA\\*.*", "\\ALPHA\\Z2\\*.*",
                                      "\\ALPHA\\A1\\*.*", "\\MID\\*.*"}));
}

// In real mode the fake has a single search handle, and starting over on it abandons the search in
// progress. A scan that descended before finishing the current directory would therefore lose the
// remaining entries.
TEST(DriveScan, UsesOneSearchAtATimeWithTheHandlesOfEachMode) {
  for (std::uint8_t mode : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    FakeVolume volume;
    volume.machineMode = mode;
    volume.AddFile("\\A\\B\\C\\F");
    volume.AddDir("\\A\\D");
    volume.AddDir("\\E");
    ScopedVolume mounted(volume);
    NodeTable table;
    ASSERT_EQ(ScanDrive(table, "C:\\", mode), ScanEnd::kWhole);
    // The root, A, B, C, D and E.
    EXPECT_EQ(table.count(), 6);
    EXPECT_EQ(volume.maxOpenSearches, 1);
    EXPECT_EQ(volume.openSearches, 0);
    const HDIR expected = mode == 1 ? kNewHandle : kSystemHandle;
    for (HDIR handle : volume.requestedHandles) EXPECT_EQ(handle, expected);
  }
}

TEST(DriveScan, RealAndProtectedModeGiveTheSameListing) {
  FakeVolume volume;
  volume.AddFile("\\A\\B\\F1");
  volume.AddFile("\\A\\F2", kAttrHidden);
  volume.AddDir("\\A\\C");
  volume.AddDir("\\D");
  const std::string protectedMode = Listing(volume);
  // Listing passes this same field to ScanDrive, so the scanner and the fake change mode together.
  volume.machineMode = 0;
  EXPECT_EQ(Listing(volume), protectedMode);
}

TEST(DriveScan, UnlistableDirectoryKeepsLaterSiblings) {
  FakeVolume volume;
  volume.AddFile("\\BAD\\HIDDEN.TXT");
  volume.AddDir("\\BAD\\INNER");
  volume.AddFile("\\GOOD\\F");
  volume.FailListing("\\BAD");
  // BAD keeps its own line because its parent's search found it; only its contents are absent.
  EXPECT_EQ(Listing(volume),
            "D:\\ (has 0 files)\n"
            "├───BAD (has 0 files)\n"
            "└───GOOD (has 1 files)\n");
}

TEST(DriveScan, DriveThatCannotBeListedIsTheRootAlone) {
  FakeVolume volume;
  volume.AddFile("\\F");
  volume.FailListing("\\");
  // A failed root search still ends as kWhole, which Listing checks, and prints just like an empty
  // drive. The root path appears as it was given, lower case included.
  EXPECT_EQ(Listing(volume, "q:\\"), "q:\\ (has 0 files)\n");
  FakeVolume empty;
  EXPECT_EQ(Listing(empty), "D:\\ (has 0 files)\n");
}

// A random volume: names from a small set, so siblings repeat names and some
// begin with a period; attribute words of every kind; some listings fail.
void Populate(FakeVolume& volume, std::mt19937& random, const std::string& key,
              int depth, int& budget) {
  static const char* const kNames[] = {"A",        "B", ".D", "LONGER NAME",
                                       "\xC3\xA9", "x", "."};
  // Five of the twelve words have the directory bit, enough for volumes to branch.
  static const std::uint16_t kAttrs[] = {0x10, 0x12, 0x16, 0x30, 0x00, 0x01,
                                         0x02, 0x04, 0x20, 0x08, 0x40, 0x10};
  const int entries = std::uniform_int_distribution<int>(0, 6)(random);
  // The budget is shared by the whole recursion but lowered only after an entry's subtree is done,
  // so it is a rough limit: a budget of 1 can still place one entry at each of seven depths.
  for (int k = 0; k < entries && budget > 0; ++k, --budget) {
    const std::string name = kNames[random() % 7];
    const std::uint16_t attr = kAttrs[random() % 12];
    volume.Directory(key).entries.push_back({name, attr});
    const std::string below = key + name + "\\";
    // Siblings of the same name share one directory, filled only the first time. A directory entry
    // at depth 6 gets no contents, so a search of it fails with kErrorPathNotFound.
    if ((attr & kAttrDirectory) && depth < 6 &&
        volume.directories.find(below) == volume.directories.end()) {
      volume.Directory(below).entries = {{".", 0x10}, {"..", 0x10}};
      if (random() % 10 == 0)
        volume.Directory(below).failListing = kErrorPathNotFound;
      Populate(volume, random, below, depth + 1, budget);
    }
  }
}

TEST(DriveScan, MatchesTheLiteralAlgorithmsOnRandomVolumes) {
  // The fixed seed makes a failing round repeatable with the same standard library; the results of
  // uniform_int_distribution may differ between libraries.
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    FakeVolume volume;
    volume.machineMode = round % 2;
    int budget = 1 + round;
    Populate(volume, random, "\\", 0, budget);
    std::string expected;
    {
      // The reference's mount must end before the next one begins, since ScopedVolume asserts that
      // no volume is mounted.
      ScopedVolume mounted(volume);
      literal::Table reference =
          literal::StartTable("E:\\", volume.machineMode);
      literal::ScanDirectory(reference, "E:\\", 0);
      literal::PrintTree(reference, -1, literal::Cp437(), expected);
    }
    ScopedVolume mounted(volume);
    NodeTable table;
    ASSERT_EQ(ScanDrive(table, "E:\\", volume.machineMode), ScanEnd::kWhole);
    ASSERT_EQ(Capture([&](std::FILE* out) {
                PrintTree(table, out, CharacterSetGlyphs("IBM437"));
              }),
              expected);
    EXPECT_EQ(volume.openSearches, 0);
    // The maximum is kept in the volume across both mounts, so it covers the reference's scan too.
    // It is an upper bound because a volume with an empty root may never have a search open.
    EXPECT_LE(volume.maxOpenSearches, 1);
  }
}

// A scan that used a stack frame per level would risk running out here.
TEST(DriveScan, ScansAChainFourThousandDeepOnASmallStack) {
  FakeVolume volume;
  std::string key = "\\";
  for (int level = 1; level <= 4000; ++level) {
    // Appended, not "L" + ...: gcc 12 at -O3 warns falsely on the latter.
    std::string name = "L";
    name += std::to_string(level);
    volume.Directory(key).entries.push_back({name, kAttrDirectory});
    key += name + "\\";
    volume.Directory(key).entries = {{".", 0x10}, {"..", 0x10}, {"F", 0x20}};
  }
  // The paths grow to almost 23,000 characters, so recording every pattern would store over 40
  // million in all.
  volume.recordCalls = false;
  ScopedVolume mounted(volume);
  NodeTable table;
  // The inner ASSERT_EQ leaves only the lambda, not the test, so the checks below still run after
  // a failed scan.
  ASSERT_TRUE(RunOnSmallStack(
      [&] { ASSERT_EQ(ScanDrive(table, "\\", 1), ScanEnd::kWhole); }));
  ASSERT_EQ(table.count(), 4001);
  EXPECT_EQ(table[4000].level, 4000);
  EXPECT_EQ(table[4000].fileCount, 1);
  EXPECT_EQ(volume.maxOpenSearches, 1);
}

}  // namespace
