/*
 * Generates one tree in two forms, a fake volume to scan and the finished table. Both take parents
 * and names from ParentOf and NameOf, which keeps the forms in step; a change to the shape belongs
 * in those helpers.
 */
#include "bench/bench_tree.h"

#include <string>
#include <vector>

namespace {

constexpr std::int32_t kFanOut = 10;

// Directory k > 0 has parent (k - 1) / kFanOut: a complete tree, numbered
// breadth first, so every parent comes before its children.
std::int32_t ParentOf(std::int32_t k) { return (k - 1) / kFanOut; }

std::string NameOf(std::int32_t k) { return "Dir " + std::to_string(k); }

}  // namespace

void FillVolume(FakeVolume& volume, std::int32_t directories) {
  volume.recordCalls = false;
  // `paths[0]`, the root, stays empty, so directory 1 becomes "\\Dir 1" and directory 11, whose
  // parent is (11 - 1) / 10 = 1, becomes "\\Dir 1\\Dir 11".
  std::vector<std::string> paths(directories + 1);
  for (std::int32_t k = 1; k <= directories; ++k) {
    paths[k] = paths[ParentOf(k)] + "\\" + NameOf(k);
    volume.AddDir(paths[k]);
    volume.AddFile(paths[k] + "\\a.txt");
    volume.AddFile(paths[k] + "\\b.txt");
  }
}

void FillTable(NodeTable& table, std::int32_t directories) {
  if (!AppendNode(table, "D:\\", 0, -1)) return;
  std::vector<std::int32_t> level(directories + 1, 0);
  for (std::int32_t k = 1; k <= directories; ++k) {
    level[k] = level[ParentOf(k)] + 1;
    if (!AppendNode(table, NameOf(k), level[k], ParentOf(k))) return;
    // Matches the a.txt and b.txt that FillVolume puts in each directory.
    table[k].fileCount = 2;
  }
}
