// The drive scan: a depth-first walk over every directory below a path,
// recording each in the directory table.
#pragma once

#include <cstdint>

#include "tree/dir_table.h"

// Lists the directory at `path` (ending in a backslash) whose entry is
// `index`: appends one entry per subdirectory, counts its files into its own
// entry, closes the listing, and only then does the same for each
// subdirectory in the order found, and so on down. `machineMode` (0 real, 1
// protected) picks the search handle. A directory that cannot be listed keeps
// 0 files and no subdirectories; nothing is reported. Uses no call stack in
// proportion to the depth of the tree.
void ScanDirectory(NodeTable& table, const char* path, std::int32_t index,
                   std::uint8_t machineMode);
