#include "tree/drive_scan.h"

#include <string>
#include <vector>

#include "platform/descend_rule.h"
#include "platform/dos_calls.h"

namespace {

constexpr std::uint16_t kSearchAttributes = 0x37;  // all but volume labels
constexpr std::uint16_t kFileBits =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// One directory whose subdirectories are still to be walked: its entry, the
// run of entries appended while it was listed, and the length of its path.
struct Frame {
  std::int32_t index;
  std::int32_t next;
  std::int32_t end;
  std::size_t pathLength;
};

// Lists the directory whose path is in `path` and returns the run of
// subdirectories it appended: none when their level, `scanDepth`, lies below
// the options' last. `path` is left as it was. `end` is set when the scan
// cannot go on: the table ran out of memory (the listing is closed all the
// same), or the directory could not be reached for want of a descriptor.
Frame ListDirectory(NodeTable& table, std::string& path, std::int32_t index,
                    std::int32_t scanDepth, std::uint8_t machineMode,
                    const ScanOptions& options, FILEFINDBUF& found,
                    ScanEnd& end) {
  const bool listsBelow =
      ListsBelow(DescentSetting{options.levels, options.all}, scanDepth - 1);
  const std::size_t pathLength = path.size();
  const std::int32_t first = table.count();
  path += "*.*";

  HDIR handle = machineMode == 1 ? kNewHandle : kSystemHandle;
  std::uint16_t searchCount = 1;
  std::uint16_t result = DosFindFirst(path.c_str(), &handle, kSearchAttributes,
                                      &found, sizeof found, &searchCount, 0);
  if (result == kErrorTooManyOpenFiles) end = ScanEnd::kOutOfDescriptors;
  while (result == kNoError) {
    const std::uint16_t attr = found.attrFile;
    // A directory left unlisted below the last level is no file either.
    if (IsDescendedInto(attr, found.achName, options.all)) {
      if (listsBelow && !AppendNode(table, found.achName, scanDepth, index)) {
        end = ScanEnd::kOutOfMemory;
        break;
      }
    } else if ((attr & kFileBits) != 0 || attr == 0) {
      CountFile(table, index);
    }
    searchCount = 1;
    result = DosFindNext(handle, &found, sizeof found, &searchCount);
  }
  DosFindClose(handle);

  path.resize(pathLength);
  return Frame{index, first, table.count(), pathLength};
}

}  // namespace

ScanEnd ScanDrive(NodeTable& table, DriveRoot root, std::uint8_t machineMode,
                  ScanProgress* progress, const ScanOptions& options) {
  if (!AppendNode(table, root.line, 0, -1)) return ScanEnd::kOutOfMemory;
  // The walk keeps its own stack of sibling runs and one path that grows and
  // shrinks with it, so depth costs heap, not call stack, and no path length
  // is too long.
  std::string current(root.path);
  std::int32_t scanDepth = 1;
  FILEFINDBUF found;
  ScanEnd end = ScanEnd::kWhole;
  std::int64_t files = 0;
  const auto publish = [&](std::int32_t listed) {
    if (progress == nullptr) return;
    files += table[listed].fileCount;
    progress->directories.store(table.count(), std::memory_order_relaxed);
    progress->files.store(files, std::memory_order_relaxed);
  };
  ScanListener* const listener = options.listener;
  // Heard only of a directory whose listing was whole, so what the listener
  // wrote never goes on past a scan that stopped.
  const auto listed = [&](const Frame& frame) {
    if (listener != nullptr && end == ScanEnd::kWhole &&
        !listener->Listed(table[frame.index], frame.end - frame.next)) {
      end = ScanEnd::kStopped;
    }
  };
  std::vector<Frame> stack;
  stack.push_back(ListDirectory(table, current, 0, scanDepth, machineMode,
                                options, found, end));
  publish(0);
  listed(stack.back());

  while (!stack.empty() && end == ScanEnd::kWhole) {
    Frame& frame = stack.back();
    if (frame.next == frame.end) {
      if (listener != nullptr && !listener->Left(table[frame.index])) {
        end = ScanEnd::kStopped;
      }
      stack.pop_back();
      --scanDepth;
      continue;
    }
    const std::int32_t child = frame.next++;
    current.resize(frame.pathLength);
    current += table[child].name;
    current += '\\';
    ++scanDepth;
    Frame below = ListDirectory(table, current, child, scanDepth, machineMode,
                                options, found, end);
    publish(child);
    stack.push_back(below);
    listed(below);
  }
  return end;
}
