#include "platform/posix/cwd_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/dir_chain.h"
#include "platform/posix/soft_alloc.h"

namespace {

bool AtLevel(const ChainState& chain, std::size_t k) {
  struct stat st;
  return stat(".", &st) == 0 && chain.levels[k].dev == st.st_dev &&
         chain.levels[k].ino == st.st_ino;
}

// Called before each move; the first notes where the program had it.
void NoteStart(ChainState& chain) {
  CwdWalk& walk = chain.cwd;
  if (walk.level != kCwdUnmoved) return;
  const SoftUnique<char> cwd(getcwd(nullptr, 0));
  walk.start = cwd ? cwd.get() : "";
  walk.startIsRoot = chain.path.root == ".";
}

enum class Step { kOn, kGone, kLost };

// From the level it is at: ".." up, by name down, each step checked.
Step Along(ChainState& chain, std::size_t depth, std::size_t& gone) {
  CwdWalk& walk = chain.cwd;
  auto at = static_cast<std::size_t>(walk.level);
  while (at > depth) {
    if (chdir("..") != 0 || !AtLevel(chain, at - 1)) {
      walk.level = kCwdLost;
      return Step::kLost;
    }
    walk.level = static_cast<long>(--at);
  }
  while (at < depth) {
    gone = at + 1;
    const char* name = HostName(PathName(chain.path, at), chain.scratch);
    // A failed chdir leaves it where it was.
    if (chdir(name) != 0) return Step::kGone;
    if (!AtLevel(chain, at + 1)) {
      walk.level = kCwdLost;
      return Step::kGone;
    }
    walk.level = static_cast<long>(++at);
  }
  return Step::kOn;
}

// To the drive's root by its path, checked against level 0.
bool ToRoot(ChainState& chain) {
  CwdWalk& walk = chain.cwd;
  const bool there = walk.level == kCwdUnmoved && chain.path.root == ".";
  NoteStart(chain);
  const std::string& path =
      chain.path.root == "." ? walk.start : chain.path.root;
  if (!there && (path.empty() || chdir(path.c_str()) != 0)) return false;
  if (!AtLevel(chain, 0)) {
    if (!there) walk.level = kCwdLost;
    return false;
  }
  walk.level = 0;
  return true;
}

}  // namespace

CwdMove MoveCwdTo(ChainState& chain, std::size_t depth, std::size_t& gone) {
  if (chain.cwd.level >= 0) {
    const Step step = Along(chain, depth, gone);
    if (step == Step::kOn) return CwdMove::kThere;
    if (step == Step::kGone) return CwdMove::kGone;
  }
  // Never moved, or found where the chain does not say: the way down from
  // the root is checked afresh, and what no longer lies on it is gone.
  if (!ToRoot(chain)) return CwdMove::kNoRoot;
  return Along(chain, depth, gone) == Step::kOn ? CwdMove::kThere
                                                : CwdMove::kGone;
}

void MoveCwdUp(ChainState& chain, std::size_t depth) {
  std::size_t gone = 0;
  if (chain.cwd.level > static_cast<long>(depth)) Along(chain, depth, gone);
}

bool CwdToHeld(ChainState& chain, int fd, std::size_t level) {
  if (chain.cwd.level == static_cast<long>(level)) return true;
  NoteStart(chain);
  if (fchdir(fd) != 0) return false;
  chain.cwd.level = static_cast<long>(level);
  return true;
}

void RestoreCwd(ChainState& chain) {
  CwdWalk& walk = chain.cwd;
  if (walk.level == kCwdUnmoved) return;
  if (!walk.start.empty()) {
    if (chdir(walk.start.c_str()) != 0) {
      // Nowhere better to be: the directory the program started in is gone.
    }
  } else if (walk.startIsRoot) {
    MoveCwdUp(chain, 0);
  }
  walk = CwdWalk();
}
