// Where no descriptor is left to spare, the chain moves the working
// directory along its levels instead, which needs none: reading directly is
// single-threaded, so the working directory is the chain's own. Each step is
// checked by device and inode; where one finds it somewhere the chain does
// not say, it finds its place again from the drive's root.
#pragma once

#include <cstddef>
#include <string>

struct ChainState;

// MovedCwd::level when the working directory is where the program had it,
// and when it is somewhere no longer known.
inline constexpr long kCwdUnmoved = -1;
inline constexpr long kCwdLost = -2;

struct MovedCwd {
  long level = kCwdUnmoved;  // else the known level of the chain it is at
  // Where the program had it, to go back to; for the current directory's
  // drive also the way back to the drive's root. Empty if not known.
  std::string start;
  bool startIsRoot = false;  // the drive is the current directory
};

enum class CwdMove {
  kThere,
  kGone,    // a level on the way no longer is where its name leads
  kNoRoot,  // the drive's root cannot be found again by its path
};

// Moves the working directory to the known level `depth`: along the chain
// from the level it is at, else from the drive's root, down by name. For
// kGone, `gone` is the level whose name no longer leads to it.
CwdMove MoveCwdTo(ChainState& chain, std::size_t depth, std::size_t& gone);

// Moves it up the chain to `depth`, if it is below; lost if a step is not.
void MoveCwdUp(ChainState& chain, std::size_t depth);

// Moves it into the directory of known level `level`, open as `fd`.
bool CwdToHeld(ChainState& chain, int fd, std::size_t level);

// Puts it back where the program had it.
void RestoreCwd(ChainState& chain);
