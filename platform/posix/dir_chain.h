// The scan's place in the drive: one cursor, the levels from the drive's
// root down to the directory the last pattern named, each with its name and,
// once opened, its device and inode and perhaps a descriptor. A step
// compares the new pattern with the cursor's names once; the levels the two
// share stay as they are. Each directory is opened relative to its parent's
// descriptor, so no path is ever too long; only a bounded number of
// descriptors is held, and a dropped one is found again from a neighbour on
// the chain, each step checked by device and inode.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/drive_directory.h"
#include "platform/posix/host_path.h"
#include "platform/posix/level_index.h"
#include "platform/posix/moved_cwd.h"
#include "platform/posix/unique_fd.h"

struct ChainLevel {
  // Known once the level was opened.
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t serial = 0;  // tells a level apart from a later one
  UniqueFd fd;               // closed when too many are held
  bool read = false;         // the descriptor's offset is past the start
};

// What the chain keeps: a plain record for dir_chain.cc and
// moved_cwd.cc, which work on it. The search sees DirChain alone.
struct ChainState {
  HostPath path;  // the root, and the names: level k's is name k - 1
  // One per level of `path`, [0] the root. The first `known` were opened;
  // those below are named only, as when read-ahead served them.
  std::vector<ChainLevel> levels;
  std::size_t known = 0;
  DriveRules drive;
  LevelIndex index;           // of the known levels
  int heldFds = 0;            // descriptors held in `levels`
  std::size_t firstHeld = 1;  // no level in [1, firstHeld) holds one
  std::uint64_t lastSerial = 0;
  MovedCwd cwd;
  std::string scratch;
};

// Descriptors the chain keeps open at most, beside the one lent out.
inline constexpr int kMaxHeldDescriptors = 16;

// A descriptor lent out for reading one directory, with the directory's
// device and inode. Without one, `outOfDescriptors` tells that the directory
// may well be there but the process's descriptor limit left it unreachable
// even with every other descriptor given up; else the directory is not to be
// read.
struct LentDirectory {
  UniqueFd fd;
  bool outOfDescriptors = false;
  std::size_t level = 0;
  std::uint64_t serial = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

class DirChain {
 public:
  // Moves the cursor to the directory `pattern` names (see ParsePattern):
  // the levels below those the new path shares with the last go, and a
  // pattern of the drive's root starts the chain afresh, as the working
  // directory may have changed since the last one. False, with the cursor
  // where it was, for a pattern that names no directory.
  bool MoveTo(std::string_view pattern);

  // The step the cursor's last move stands for.
  PathStep Step() const { return StepOf(state_.path); }

  // Opens the cursor's directory for reading from its start. The listing is
  // not valid (its fd is closed) when the directory cannot be reached, or is
  // not to be read: vanished or moved, not a directory, on another file
  // system than the root, or the same directory as one above it.
  LentDirectory LendDirectory();

  // Takes back the descriptor of a finished listing.
  void ReturnDirectory(LentDirectory listing);

  // The drive's rules, known once its root was opened.
  const DriveRules& drive() const { return state_.drive; }

  // A copy of the descriptor held for level `level`, if it holds one and
  // that level is the directory `dev` and `ino`; invalid if not.
  UniqueFd CopyLevel(std::size_t level, dev_t dev, ino_t ino) const;

 private:
  ChainState state_;
};
