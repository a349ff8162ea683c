/*
 * Each test builds a volume in memory, mounts it through a ScopedVolume, runs ScanDrive on it and
 * checks the node table, the printed tree or the search patterns the volume recorded. Expected
 * results come from written-out listings, from the literal reference algorithms, or from a scan of
 * a second volume that differs in a known way. A volume is filled before it is mounted, and one
 * mount must end before the next begins, which is why some tests put a scan in a block of its own.
 * The volume's records outlive the mount and add up over several scans of the same volume. The
 * random tests start from fixed seeds, so a failing round comes back on the next run with the same
 * library.
 */
#include "tree/drive_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The scan must end as kWhole even where a listing inside it fails, so the tests of failing
// volumes can use this too. The machine mode comes from the volume, so a test changes the mode by
// setting that field between two calls.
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

// Without options and with -a, which lists a directory whose name begins
// with a period like any other, whatever its other bits.
TEST(DriveScan, ClassifiesEntriesByAttributeWord) {
  // `listed` and `counted` hold for a scan without options, `listedAll` and `countedAll` for one
  // with -a. An entry can be neither, but no row expects both in the same scan.
  struct Case {
    const char* name;
    std::uint16_t attrFile;
    bool listed;
    bool counted;
    bool listedAll;
    bool countedAll;
  };
  // For a directory whose name begins with a period the other bits decide: .DOTDIR, with the
  // directory bit alone, is passed over, while .DOTHID, hidden as well, counts as a file of the
  // root. With -a both become directories of the listing. The names "." and ".." stay out of the
  // listing even then, and a hidden ".." counts as a file either way.
  const Case cases[] = {
      {"SUB", kAttrDirectory, true, false, true, false},
      {"HIDDEN", kAttrDirectory | kAttrHidden | kAttrSystem, true, false, true,
       false},
      {".DOTDIR", kAttrDirectory, false, false, true, false},
      {".DOTHID", kAttrDirectory | kAttrHidden, false, true, true, false},
      {".DOTARC", kAttrDirectory | kAttrArchive, false, true, true, false},
      {"...", kAttrDirectory, false, false, true, false},
      {".", kAttrDirectory, false, false, false, false},
      {"..", kAttrDirectory, false, false, false, false},
      {"..", kAttrDirectory | kAttrHidden, false, true, false, true},
      {".FILE", kAttrArchive | kAttrHidden, false, true, false, true},
      {"RO.TXT", kAttrReadOnly, false, true, false, true},
      {"HID.TXT", kAttrHidden, false, true, false, true},
      {"SYS.TXT", kAttrSystem, false, true, false, true},
      {"ARC.TXT", kAttrArchive, false, true, false, true},
      {"PLAIN", 0, false, true, false, true},
      {"LABEL", 0x08, false, false, false, false},
      {"HIGH", 0x40 | 0x80 | 0x100, false, false, false, false},
      {"HIGHARC", 0x100 | kAttrArchive, false, true, false, true},
  };
  for (const Case& c : cases) {
    for (const bool all : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (all ? " -a" : ""));
      FakeVolume volume;
      // Set directly, the entry has no directory of its own behind it, so a search below SUB ends
      // in kErrorPathNotFound. The scan must still call the drive whole.
      volume.Directory("\\").entries = {{c.name, c.attrFile}};
      ScopedVolume mounted(volume);
      NodeTable table;
      ASSERT_EQ(ScanDrive(table, "D:\\", 1, nullptr, ScanOptions{.all = all}),
                ScanEnd::kWhole);
      // The root is always row 0, so a listed entry makes the count 2; a counted one shows in the
      // root's file count instead.
      EXPECT_EQ(table.count(), (all ? c.listedAll : c.listed) ? 2 : 1);
      EXPECT_EQ(table[0].fileCount, (all ? c.countedAll : c.counted) ? 1 : 0);
    }
  }
}

// A directory at the last level is read for its files, and nothing below it
// is searched; a limit below the tree's depth changes nothing.
TEST(DriveScan, LevelsListTheTopOfTheTreeAndSearchNoDeeper) {
  FakeVolume volume;
  for (const char* file :
       {"\\A\\F", "\\A\\B\\F", "\\A\\B\\G", "\\A\\B\\C\\F", "\\Z\\Y\\X\\F"}) {
    // Adding a file by its path also makes the directories above it that are not there yet.
    volume.AddFile(file);
  }
  struct Case {
    std::int32_t levels;
    const char* listing;
    std::vector<std::string> patterns;
  };
  // With one level, A is searched and its F counted, but B gets no row and no search. With two, B
  // shows its two files, and Y shows none because F lies further down, in X.
  const Case cases[] = {
      {1,
       "D:\\ (has 0 files)\n"
       "├───A (has 1 files)\n"
       "└───Z (has 0 files)\n",
       {"D:\\*.*", "D:\\A\\*.*", "D:\\Z\\*.*"}},
      {2,
       "D:\\ (has 0 files)\n"
       "├───A (has 1 files)\n"
       "│   └───B (has 2 files)\n"
       "└───Z (has 0 files)\n"
       "    └───Y (has 0 files)\n",
       {"D:\\*.*", "D:\\A\\*.*", "D:\\A\\B\\*.*", "D:\\Z\\*.*",
        "D:\\Z\\Y\\*.*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    // The same volume serves each case, and mounting it does not empty its records; without this
    // the second case would also see the first one's patterns.
    volume.patterns.clear();
    ScopedVolume mounted(volume);
    NodeTable table;
    ASSERT_EQ(
        ScanDrive(table, "D:\\", 1, nullptr, ScanOptions{.levels = c.levels}),
        ScanEnd::kWhole);
    EXPECT_EQ(Capture([&](std::FILE* out) {
                PrintTree(table, out, CharacterSetGlyphs("UTF-8"));
              }),
              c.listing);
    EXPECT_EQ(volume.patterns, c.patterns);
  }
  const std::string whole = Listing(volume);
  // C and X, the deepest directories, are at level 3, so a limit of 3 already gives the whole
  // tree.
  for (const std::int32_t levels : {3, 4, 1000000}) {
    ScopedVolume mounted(volume);
    NodeTable table;
    ASSERT_EQ(
        ScanDrive(table, "D:\\", 1, nullptr, ScanOptions{.levels = levels}),
        ScanEnd::kWhole);
    EXPECT_EQ(Capture([&](std::FILE* out) {
                PrintTree(table, out, CharacterSetGlyphs("UTF-8"));
              }),
              whole);
  }
}

TEST(DriveScan, ListsTheExamplesEndToEnd) {
  FakeVolume small;
  for (const char* file : {"\\IO.SYS", "\\MSDOS.SYS", "\\CONFIG.SYS"}) {
    // Hidden system files still count, so these three must show in the root's number of files.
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
    // K1 and K1R are not in the list of their own; they come into being as parents of K1RM.
    // Siblings are listed in the order they are added here.
    deep.AddDir(dir);
  }
  deep.AddFile("\\K\\K1\\K1R\\K1RM\\F");
  EXPECT_EQ(Listing(deep), RenderListing(kDeeperListing, kUtf8Text));
}

// Listing a directory appends its subdirectories together, before the scan goes down into the
// first. The root fills rows 1 to 3 with ZED, ALPHA and MID; then ZED adds Q as row 4, and ALPHA
// adds Z2 and A1 as rows 5 and 6. Names keep the order of the search and are not sorted.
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
  EXPECT_EQ(table[4].parent, 1);
  EXPECT_EQ(table[5].parent, 2);
  EXPECT_EQ(table[5].level, 2);
  // Each directory listed once, depth first, paths built from the parent's.
  EXPECT_EQ(volume.patterns,
            (std::vector<std::string>{"\\*.*", "\\ZED\\*.*", "\\ZED\\Q\\*.*",
                                      "\\ALPHA\\*.*", "\\ALPHA\\Z2\\*.*",
                                      "\\ALPHA\\A1\\*.*", "\\MID\\*.*"}));
}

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
    // The root, A, E, B, D and C.
    EXPECT_EQ(table.count(), 6);
    EXPECT_EQ(volume.maxOpenSearches, 1);
    EXPECT_EQ(volume.openSearches, 0);
    // In real mode the fake has a single search to give, so the scan must ask for kSystemHandle
    // and be done with one directory before it opens the next.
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
  volume.machineMode = 0;
  EXPECT_EQ(Listing(volume), protectedMode);
}

// The scan still succeeds as a whole: BAD keeps its row with no files, INNER never appears, and
// GOOD is read as usual.
TEST(DriveScan, UnlistableDirectoryKeepsLaterSiblings) {
  FakeVolume volume;
  volume.AddFile("\\BAD\\HIDDEN.TXT");
  volume.AddDir("\\BAD\\INNER");
  volume.AddFile("\\GOOD\\F");
  volume.FailListing("\\BAD");
  EXPECT_EQ(Listing(volume),
            "D:\\ (has 0 files)\n"
            "├───BAD (has 0 files)\n"
            "└───GOOD (has 1 files)\n");
}

// Two ways to a bare root: a first search that fails with an error, and one that finds the
// directory but no entry in it. The root's name is printed as it was passed, small drive letter
// included.
TEST(DriveScan, DriveThatCannotBeListedIsTheRootAlone) {
  FakeVolume volume;
  volume.AddFile("\\F");
  volume.FailListing("\\");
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
  // Five of the twelve have the directory bit 0x10, the plain 0x10 twice. 0x08 and 0x40 stand for
  // entries that are neither listed nor counted.
  static const std::uint16_t kAttrs[] = {0x10, 0x12, 0x16, 0x30, 0x00, 0x01,
                                         0x02, 0x04, 0x20, 0x08, 0x40, 0x10};
  const int entries = std::uniform_int_distribution<int>(0, 6)(random);
  // The budget is shared by the whole recursion and an entry is charged for after its subtree is
  // built. A nested call can return with 0 left, and the caller's own step then makes it -1, so
  // the test must be for more than zero.
  for (int k = 0; k < entries && budget > 0; ++k, --budget) {
    const std::string name = kNames[random() % 7];
    const std::uint16_t attr = kAttrs[random() % 12];
    volume.Directory(key).entries.push_back({name, attr});
    const std::string below = key + name + "\\";
    // When a name repeats among siblings, the second directory shares the contents of the first.
    // Filling it again would wipe the entries already there.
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
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    FakeVolume volume;
    volume.machineMode = round % 2;
    int budget = 1 + round;
    Populate(volume, random, "\\", 0, budget);
    std::string expected;
    {
      // Unmounted at the end of this block, because the second ScopedVolume below asserts that
      // nothing is mounted.
      ScopedVolume mounted(volume);
      literal::Table reference =
          literal::StartTable("E:\\", volume.machineMode);
      literal::ScanDirectory(reference, "E:\\", 0);
      literal::PrintTree(reference, -1, literal::Cp437(), expected);
    }
    ScopedVolume mounted(volume);
    NodeTable table;
    ASSERT_EQ(ScanDrive(table, "E:\\", volume.machineMode), ScanEnd::kWhole);
    // The trees are compared as printed bytes, so names, file counts, order and connectors must
    // agree together.
    ASSERT_EQ(Capture([&](std::FILE* out) {
                PrintTree(table, out, CharacterSetGlyphs("IBM437"));
              }),
              expected);
    EXPECT_EQ(volume.openSearches, 0);
    EXPECT_LE(volume.maxOpenSearches, 1);
  }
}

// The volume with every name that begins with a period, but "." and "..",
// given another first character that no name of Populate's has: -a must
// list such a directory exactly as it lists any other.
std::string Undotted(std::string_view name) {
  // These two must keep their names, since -a does not list them either; renamed, they would turn
  // into ordinary directories.
  if (!name.starts_with('.') || name == "." || name == "..") {
    return std::string(name);
  }
  // Appended: gcc 12 at -O3 warns falsely on "_" + ...
  std::string renamed = "_";
  // ".D" becomes "_D" and "..." becomes "_..".
  renamed += name.substr(1);
  return renamed;
}

// `path` with each of its backslash-separated names undotted.
std::string UndottedPath(std::string_view path) {
  // "E:\\.D\\*.*" is cut into "E:", ".D" and "*.*" and comes out as "E:\\_D\\*.*". The same
  // function therefore serves for directory keys and for search patterns.
  std::string renamed;
  std::size_t at = 0;
  for (std::size_t end; (end = path.find('\\', at)) != path.npos;
       at = end + 1) {
    renamed += Undotted(path.substr(at, end - at));
    renamed += '\\';
  }
  // What follows the last backslash: "*.*" for a pattern, nothing for a key.
  return renamed + Undotted(path.substr(at));
}

// Keys and entry names are changed alike, so a renamed entry still leads to its directory. A
// listing set to fail fails in the copy too, while the records of searches start empty.
FakeVolume UndottedVolume(const FakeVolume& volume) {
  FakeVolume renamed;
  renamed.machineMode = volume.machineMode;
  for (const auto& [key, directory] : volume.directories) {
    FakeDirectory& copy = renamed.Directory(UndottedPath(key));
    copy = directory;
    for (FakeEntry& entry : copy.entries) entry.name = Undotted(entry.name);
  }
  return renamed;
}

// One row per entry: its name as the undotted volume has it, its level, its
// file count and its parent's row in the same list.
struct Row {
  std::string name;
  std::int32_t level;
  std::int32_t fileCount;
  std::int32_t parent;
  bool operator==(const Row&) const = default;
};

// The rows of `table` down to `levels` (0 for all), in table order, each
// parent renumbered among those kept.
std::vector<Row> Rows(const NodeTable& table, std::int32_t levels) {
  std::vector<Row> rows;
  // The new row of each old one, -1 for a row left out. A parent stands before its children and at
  // a lower level, so its new row is known when a child needs it. With rows \\, A, Z, B, C, Y and
  // a limit of 2, C is dropped and Y moves from row 5 to row 4, its parent still 2.
  std::vector<std::int32_t> kept(table.count(), -1);
  for (std::int32_t i = 0; i < table.count(); ++i) {
    const DirNode& node = table[i];
    if (levels != 0 && node.level > levels) continue;
    kept[i] = static_cast<std::int32_t>(rows.size());
    rows.push_back({Undotted(node.name), node.level, node.fileCount,
                    node.parent < 0 ? -1 : kept[node.parent]});
  }
  return rows;
}

// On random volumes, with names that begin with a period at any depth and
// listings that fail: -L N is the whole tree cut below level N, from the
// searches of the directories down to level N alone, and -a lists what
// renaming every dot-directory would, with or without -L.
TEST(DriveScan, LevelsAndDotDirectoriesOnRandomVolumes) {
  std::mt19937 random(27);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    FakeVolume volume;
    volume.machineMode = round % 2;
    int budget = 1 + round;
    Populate(volume, random, "\\", 0, budget);
    // Limits run from 1 to 5 and -a is on in two rounds out of three, so the two are combined in
    // changing ways, in both machine modes.
    const std::int32_t levels = 1 + round % 5;
    const bool all = round % 3 != 0;
    // A volume of its own in either case, so that the searches of the full scan are not mixed with
    // those of the scan under test.
    FakeVolume reference = all ? UndottedVolume(volume) : volume;
    NodeTable whole;
    {
      ScopedVolume mounted(reference);
      ASSERT_EQ(ScanDrive(whole, "E:\\", volume.machineMode), ScanEnd::kWhole);
    }
    std::vector<std::string> searched;
    for (const std::string& pattern : reference.patterns) {
      // "E:\\*.*" is level 0, each further backslash a level deeper.
      const auto depth = std::count(pattern.begin(), pattern.end(), '\\') - 1;
      if (depth <= levels) searched.push_back(pattern);
    }
    ScopedVolume mounted(volume);
    NodeTable table;
    ASSERT_EQ(ScanDrive(table, "E:\\", volume.machineMode, nullptr,
                        ScanOptions{.levels = levels, .all = all}),
              ScanEnd::kWhole);
    EXPECT_EQ(Rows(table, 0), Rows(whole, levels));
    std::vector<std::string> patterns;
    for (const std::string& pattern : volume.patterns) {
      patterns.push_back(UndottedPath(pattern));
    }
    // Compared in order: the limit may leave searches out but must not rearrange the rest.
    EXPECT_EQ(patterns, searched);
    EXPECT_LE(volume.maxOpenSearches, 1);
  }
}

// A scan that called itself for each level would need stack in proportion to the depth, which the
// small stack does not have.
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
  // Recording would keep 4,001 patterns, the deepest about 22,900 characters long. The highest
  // number of open searches is still tracked.
  volume.recordCalls = false;
  ScopedVolume mounted(volume);
  NodeTable table;
  ASSERT_TRUE(RunOnSmallStack(
      [&] { ASSERT_EQ(ScanDrive(table, "\\", 1), ScanEnd::kWhole); }));
  // An ASSERT inside the lambda leaves just the lambda, so this check is what stops the test
  // before row 4000 of a shorter table is read.
  ASSERT_EQ(table.count(), 4001);
  EXPECT_EQ(table[4000].level, 4000);
  EXPECT_EQ(table[4000].fileCount, 1);
  EXPECT_EQ(volume.maxOpenSearches, 1);
}

}  // namespace
