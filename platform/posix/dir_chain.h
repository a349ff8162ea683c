// The directories from the drive's root down to the one opened last. Each
// directory is opened relative to its parent's descriptor, so no path is ever
// too long; only a bounded number of descriptors is held, and a dropped one is
// opened again from a neighbour on the chain.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/drive_directory.h"
#include "platform/posix/host_path.h"
#include "platform/posix/unique_fd.h"

struct ChainLevel {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t serial = 0;  // tells a level apart from a later one
  UniqueFd fd;               // closed when too many are held
  bool read = false;         // the descriptor's offset is past the start
};

// The levels by device and inode, for telling whether a directory is already
// on the chain without looking at every level: open addressing over level
// numbers. Levels come and go only at the chain's end, so removing the last
// one just empties its slot.
struct LevelIndex {
  std::vector<std::uint32_t> slots;  // level + 1; 0 is empty
};

struct DirChain {
  std::string root;                // host path of the drive's root
  DriveRules drive;
  std::vector<ChainLevel> levels;  // [0] is the root
  std::string text;                // names of levels[1...], each ended by '\\'
  std::vector<std::size_t> ends;   // where level k's backslash is: ends[k - 1]
  LevelIndex index;
  int heldFds = 0;                 // descriptors held in `levels`
  std::size_t firstHeld = 1;       // no level in [1, firstHeld) holds one
  std::uint64_t lastSerial = 0;
  // HostPath::parses of the last path whose names `text` is a prefix of.
  std::uint64_t lastParse = 0;
  std::string scratch;
  // Where no descriptor is left to spare, the walk moves the working
  // directory instead (reading directly is single-threaded, so it is the
  // walk's own): the level it is at, kCwdUnmoved while it is where the program
  // started, kCwdLost once a step could not be checked.
  long cwdLevel = -1;
  std::string startCwd;  // to go back to, for a drive that is not "."
};

inline constexpr long kCwdUnmoved = -1;
inline constexpr long kCwdLost = -2;

// Descriptors the chain keeps open at most, beside the one lent out.
inline constexpr int kMaxHeldDescriptors = 16;

// A descriptor lent out for reading one directory. Without one, `error` is
// EMFILE when the process's descriptor limit left the directory unreachable
// even with every other descriptor given up, else 0.
struct LentDirectory {
  UniqueFd fd;
  int error = 0;
  std::size_t level = 0;
  std::uint64_t serial = 0;
};

// Opens the directory `path` for reading from its start. The listing is not
// valid (its fd is closed) when the directory cannot be reached, or is not to
// be read: not a directory, on another file system than the root, or the
// same directory as one above it.
LentDirectory LendDirectory(DirChain& chain, const HostPath& path);

// Takes back the descriptor of a finished listing.
void ReturnDirectory(DirChain& chain, LentDirectory listing);

// Closes every descriptor and forgets the chain.
void ResetChain(DirChain& chain);
