// The drive scan: a depth-first walk over every directory below the drive's
// root, recording each as an entry of the directory table.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "tree/dir_table.h"

// What the scan has found so far, published after each directory it lists
// for a reader on another thread. Relaxed: the counts are shown, not used.
struct ScanProgress {
  std::atomic<std::int64_t> directories{0};  // entries in the table
  std::atomic<std::int64_t> files{0};        // files counted
};

// How a scan ended.
enum class ScanEnd {
  kWhole,
  kOutOfMemory,       // the table ran out of memory
  kOutOfDescriptors,  // the process's descriptor limit left a directory
                      // unreachable (kErrorTooManyOpenFiles)
  kStopped,           // the listener asked it to stop
};

// Hears the walk as it goes, in the listing's order: each directory once it
// is listed, then everything below it, then that it was left. So what the
// listener writes can follow the tree without holding it.
class ScanListener {
 public:
  // `node` has been listed: its name and file count are final, and its
  // `subdirectories` (the entries appended for it) are walked next. False
  // stops the scan.
  virtual bool Listed(const DirNode& node, std::int32_t subdirectories) = 0;
  // Everything below `node` has been walked. False stops the scan.
  virtual bool Left(const DirNode& node) = 0;

 protected:
  ~ScanListener() = default;
};

// The drive's root: the path the directory search takes for it, ending in
// a backslash, and the name its line shows, which is that path for a drive
// and the argument as given for a directory.
struct DriveRoot {
  std::string_view path;
  std::string_view line;
};

// What the run's options ask of the scan.
struct ScanOptions {
  // The deepest level listed, the root's 0: a directory at that level is
  // read for its files, and nothing below it is read. 0 lists every level.
  std::int32_t levels = 0;
  // Directories whose names begin with a period are listed and descended
  // into like any other ("." and ".." never).
  bool all = false;
  // Told of each directory as it is listed and left.
  ScanListener* listener = nullptr;
};

// Appends the root entry for `root` to the empty `table`, then lists that
// directory: appends one entry per subdirectory, counts its files into its
// own entry, closes the listing, and only then does the same for each
// subdirectory in the order found, and so on down. `machineMode` (0 real, 1
// protected) picks the search handle. A directory that cannot be listed
// keeps 0 files and no subdirectories; nothing is reported, unless the reason
// is the descriptor limit. Uses no call stack in proportion to the depth of
// the tree. With `progress`, the counts are published there as the scan
// goes. `options` limit the levels and take in dot-directories; the host's
// search is told them apart (SetSearchDescent). With `options.listener`, it
// hears each directory as it is listed and left. Returns kWhole when every
// directory was listed; otherwise the scan has stopped at once, with no
// search left open, the table is not the drive's whole tree, and the
// listener has not heard the directories still open left.
[[nodiscard]] ScanEnd ScanDrive(NodeTable& table, DriveRoot root,
                                std::uint8_t machineMode,
                                ScanProgress* progress = nullptr,
                                const ScanOptions& options = {});

// A drive's root line shows its path.
[[nodiscard]] inline ScanEnd ScanDrive(NodeTable& table, const char* rootPath,
                                       std::uint8_t machineMode,
                                       ScanProgress* progress = nullptr,
                                       const ScanOptions& options = {}) {
  return ScanDrive(table, DriveRoot{rootPath, rootPath}, machineMode, progress,
                   options);
}
