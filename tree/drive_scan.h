// The drive scan: a depth-first walk over every directory below the drive's
// root, recording each in the directory table.
#pragma once

#include <cstdint>

#include "tree/dir_table.h"

// Appends the root entry for `rootPath` (ending in a backslash) to the empty
// `table`, then lists that directory: appends one entry per subdirectory,
// counts its files into its own entry, closes the listing, and only then
// does the same for each subdirectory in the order found, and so on down.
// `machineMode` (0 real, 1 protected) picks the search handle. A directory
// that cannot be listed keeps 0 files and no subdirectories; nothing is
// reported. Uses no call stack in proportion to the depth of the tree.
// Returns false when the table ran out of memory; the scan then stops at
// once, with no search left open.
[[nodiscard]] bool ScanDrive(NodeTable& table, const char* rootPath,
                             std::uint8_t machineMode);
