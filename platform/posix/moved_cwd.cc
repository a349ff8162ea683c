#include "platform/posix/moved_cwd.h"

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
  MovedCwd& cwd = chain.cwd;
  if (cwd.level != kCwdUnmoved) return;
  const SoftUnique<char> now(getcwd(nullptr, 0));
  cwd.start = now ? now.get() : "";
  cwd.startIsRoot = chain.path.root == ".";
}

enum class Step { kOn, kGone, kLost };

// From the level it is at: ".." up, by name down, each step checked.
Step Along(ChainState& chain, std::size_t depth, std::size_t& gone) {
  MovedCwd& cwd = chain.cwd;
  auto at = static_cast<std::size_t>(cwd.level);
  while (at > depth) {
    if (chdir("..") != 0 || !AtLevel(chain, at - 1)) {
      cwd.level = kCwdLost;
      return Step::kLost;
    }
    cwd.level = static_cast<long>(--at);
  }
  while (at < depth) {
    gone = at + 1;
    const char* name = HostName(PathName(chain.path, at), chain.scratch);
    // A failed chdir leaves it where it was.
    if (chdir(name) != 0) return Step::kGone;
    if (!AtLevel(chain, at + 1)) {
      cwd.level = kCwdLost;
      return Step::kGone;
    }
    cwd.level = static_cast<long>(++at);
  }
  return Step::kOn;
}

// To the drive's root by its path, checked against level 0.
bool ToRoot(ChainState& chain) {
  MovedCwd& cwd = chain.cwd;
  const bool there = cwd.level == kCwdUnmoved && chain.path.root == ".";
  NoteStart(chain);
  const std::string& path =
      chain.path.root == "." ? cwd.start : chain.path.root;
  if (!there && (path.empty() || chdir(path.c_str()) != 0)) return false;
  if (!AtLevel(chain, 0)) {
    if (!there) cwd.level = kCwdLost;
    return false;
  }
  cwd.level = 0;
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
  MovedCwd& cwd = chain.cwd;
  if (cwd.level == kCwdUnmoved) return;
  if (!cwd.start.empty()) {
    if (chdir(cwd.start.c_str()) != 0) {
      // Nowhere better to be: the directory the program started in is gone.
    }
  } else if (cwd.startIsRoot) {
    MoveCwdUp(chain, 0);
  }
  cwd = MovedCwd();
}
