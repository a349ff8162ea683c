// The scan and the listing over a drive made from the fuzzer's bytes: the
// table keeps its invariants, at most one search is open at a time and none
// at the end, and table and listing equal the plain reference's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tests/fake/fake_volume.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/volume_decoder.h"
#include "tests/support/capture.h"
#include "tests/support/literal_reference.h"
#include "tree/character_sets.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"
#include "tree/tree_printer.h"

namespace {

// The reference prints in time cubic in the table; past this it would slow
// the fuzzer more than it finds.
constexpr std::size_t kMaxEntries = 400;

void CheckInvariants(const NodeTable& table) {
  FUZZ_CHECK(table.count() >= 1, "count %d", table.count());
  FUZZ_CHECK(table[0].parent == -1 && table[0].level == 0,
             "root parent %d level %d", table[0].parent, table[0].level);
  // lastChild[p]: the latest index seen with parent p, so a child whose
  // predecessor is not its sibling shows a broken run.
  std::map<std::int32_t, std::int32_t> lastChild;
  for (std::int32_t i = 1; i < table.count(); ++i) {
    const DirNode& node = table[i];
    FUZZ_CHECK(node.parent >= 0 && node.parent < i, "entry %d parent %d", i,
               node.parent);
    FUZZ_CHECK(node.level == table[node.parent].level + 1,
               "entry %d level %d, parent's %d", i, node.level,
               table[node.parent].level);
    auto it = lastChild.find(node.parent);
    FUZZ_CHECK(it == lastChild.end() || it->second == i - 1,
               "entry %d: children of %d not one run", i, node.parent);
    lastChild[node.parent] = i;
  }
}

void CheckSameTable(const NodeTable& table, const literal::Table& reference) {
  FUZZ_CHECK(table.count() == static_cast<int>(reference.entries.size()),
             "count %d, reference %zu", table.count(),
             reference.entries.size());
  for (std::int32_t i = 0; i < table.count(); ++i) {
    const DirNode& node = table[i];
    const literal::Node& want = reference.entries[i];
    FUZZ_CHECK(want.name == node.name && want.level == node.level &&
                   want.parent == node.parent &&
                   want.fileCount == node.fileCount,
               "entry %d differs from the reference", i);
  }
}

std::string Listing(const NodeTable& table, const TreeGlyphs& glyphs) {
  return Capture([&](std::FILE* out) { PrintTree(table, out, glyphs); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  DecodedDrive drive;
  DecodeDrive(ByteReader{data, size}, drive);
  FakeVolume& volume = drive.volume;
  std::map<std::string, std::size_t> memo;
  if (TableSize(volume, "\\", kMaxEntries, memo) >= kMaxEntries) return -1;
  volume.recordCalls = false;
  ScopedVolume mounted(volume);

  NodeTable table;
  FUZZ_CHECK(ScanDrive(table, drive.rootPath.c_str(), volume.machineMode) ==
                 ScanEnd::kWhole,
             "out of memory");
  FUZZ_CHECK(volume.maxOpenSearches <= 1, "%d searches open at once",
             volume.maxOpenSearches);
  FUZZ_CHECK(volume.openSearches == 0, "%d searches left open",
             volume.openSearches);
  CheckInvariants(table);

  literal::Table reference =
      literal::StartTable(drive.rootPath, volume.machineMode);
  literal::ScanDirectory(reference, drive.rootPath, 0);
  CheckSameTable(table, reference);

  const std::string listing =
      Listing(table, CharacterSetGlyphs(drive.utf8 ? "UTF-8" : "IBM437"));
  std::string expected;
  literal::PrintTree(reference, -1,
                     drive.utf8 ? literal::Utf8() : literal::Cp437(), expected);
  FUZZ_CHECK(listing == expected, "listing differs:\n%s\nreference:\n%s",
             listing.c_str(), expected.c_str());
  return 0;
}
