// How read-ahead borrows the search's descriptors.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace read_ahead {

// Where read-ahead gets the descriptor of a directory the scan has read
// itself when it hands that directory's children over: a copy of the
// search's own for the directory at `level` of the scan's place, if it
// holds one and it has that device and inode; -1 if not.
struct LevelDescriptors {
  int (*copy)(void* context, std::size_t level, dev_t dev, ino_t ino) = nullptr;
  void* context = nullptr;
};

}  // namespace read_ahead
