#include "platform/posix/dir_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How an attempt to reach a directory ended. Each failure carries its own
// reason, so that no errno read later can stand for it.
enum class Reachable {
  kYes,
  kGone,          // moved, vanished or not to be read: 0 files, and on
  kNoDescriptor,  // may well be there, but no descriptor reaches it
};

constexpr std::size_t kNone = ~std::size_t{0};

bool ShortOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

// A directory opened, or the reason it was not: 0 when it is not to be read.
struct Opened {
  UniqueFd fd;
  int error = 0;
};

Opened OpenBelow(ChainState& chain, int parent, const char* name,
                 struct stat& st) {
  Opened opened;
  opened.fd = OpenDriveDirectory(chain.drive, parent, name, &st);
  if (!opened.fd.valid()) opened.error = errno;
  return opened;
}

Opened OpenChecked(ChainState& chain, int at, const char* name,
                   struct stat& st) {
  Opened opened;
  opened.fd = UniqueFd(openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.fd.valid() ||
      !LookAtOpenDirectory(chain.drive, opened.fd.get(), &st)) {
    opened.error = errno;
    opened.fd.reset();
  }
  return opened;
}

// The root is the one place a symbolic link is followed: /mnt/x may be a
// link to wherever the drive's tree lives. The current directory's drive is
// "." only while the working directory is where the program had it.
Opened OpenRootDirectory(ChainState& chain, struct stat& st) {
  const bool moved = chain.cwd.level != kCwdUnmoved;
  const std::string& root = chain.path.root;
  const std::string& path = root == "." && moved ? chain.cwd.start : root;
  if (path.empty()) return Opened();
  return OpenChecked(chain, AT_FDCWD, path.c_str(), st);
}

bool SameDirectory(const ChainLevel& level, const struct stat& st) {
  return level.dev == st.st_dev && level.ino == st.st_ino;
}

void Drop(ChainState& chain, ChainLevel& level) {
  if (!level.fd.valid()) return;
  level.fd.reset();
  --chain.heldFds;
}

void Hold(ChainState& chain, std::size_t k, UniqueFd fd) {
  ChainLevel& level = chain.levels[k];
  Drop(chain, level);
  level.fd = std::move(fd);
  ++chain.heldFds;
  if (k >= 1 && k < chain.firstHeld) chain.firstHeld = k;
}

void SkipUnheld(ChainState& chain) {
  while (chain.firstHeld < chain.known &&
         !chain.levels[chain.firstHeld].fd.valid()) {
    ++chain.firstHeld;
  }
}

// Drops the shallowest descriptors below the root, but never `inUse`:
// coming back up, a dropped one is cheaper to recover than one the scan is
// about to need.
void KeepBounded(ChainState& chain, int limit, int inUse = -1) {
  if (chain.heldFds <= limit) return;
  SkipUnheld(chain);
  for (std::size_t k = chain.firstHeld;
       chain.heldFds > limit && k < chain.known; ++k) {
    if (chain.levels[k].fd.get() != inUse) Drop(chain, chain.levels[k]);
  }
  SkipUnheld(chain);
}

// Drops every held descriptor but `inUse`; false if there was none to drop.
bool GiveUpOthers(ChainState& chain, int inUse) {
  const int held = chain.heldFds;
  KeepBounded(chain, 1, inUse);
  return chain.heldFds < held;
}

void DropAll(ChainState& chain) {
  if (chain.known > 0) Drop(chain, chain.levels[0]);
  SkipUnheld(chain);
  for (std::size_t k = chain.firstHeld; chain.heldFds > 0 && k < chain.known;
       ++k) {
    Drop(chain, chain.levels[k]);
  }
  chain.firstHeld = chain.known;
}

// The held level nearest above level `k`, or at it; kNone if none is.
std::size_t NearestHeldAbove(ChainState& chain, std::size_t k) {
  SkipUnheld(chain);
  for (std::size_t j = k; j >= chain.firstHeld && j >= 1; --j) {
    if (chain.levels[j].fd.valid()) return j;
  }
  return chain.levels[0].fd.valid() ? 0 : kNone;
}

// Makes the first level not known the directory `st`, open as `fd`.
void Know(ChainState& chain, const struct stat& st, UniqueFd fd) {
  const std::size_t k = chain.known;
  ChainLevel& level = chain.levels[k];
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  level.serial = ++chain.lastSerial;
  level.read = false;
  chain.index.Add(st.st_dev, st.st_ino);
  chain.known = k + 1;
  Hold(chain, k, std::move(fd));
}

// Forgets the known levels from `k` down: left behind, moved or vanished.
// What a name leads to there is looked up afresh when it is next asked for.
void Forget(ChainState& chain, std::size_t k) {
  while (chain.known > k) {
    ChainLevel& level = chain.levels[--chain.known];
    chain.index.Remove(level.dev, level.ino);
    Drop(chain, level);
    level.read = false;
  }
  if (chain.cwd.level >= static_cast<long>(k)) chain.cwd.level = kCwdLost;
}

Reachable OpenRoot(ChainState& chain) {
  struct stat st;
  Opened root = OpenRootDirectory(chain, st);
  if (!root.fd.valid()) {
    return ShortOfDescriptors(root.error) ? Reachable::kNoDescriptor
                                          : Reachable::kGone;
  }
  StartDrive(chain.drive, root.fd.get(), st);
  Know(chain, st, std::move(root.fd));
  return Reachable::kYes;
}

// Opens level `depth` through ".." from the nearest deeper level held,
// checking each step against the chain. kGone when there is no such way up:
// none is held, or a step finds another directory.
Reachable ClimbTo(ChainState& chain, std::size_t depth) {
  std::size_t from = depth + 1;
  while (from < chain.known && !chain.levels[from].fd.valid()) ++from;
  if (from >= chain.known) return Reachable::kGone;
  UniqueFd here;
  int current = chain.levels[from].fd.get();
  for (std::size_t k = from; k-- > depth;) {
    struct stat st;
    Opened up = OpenChecked(chain, current, "..", st);
    if (!up.fd.valid()) {
      return ShortOfDescriptors(up.error) ? Reachable::kNoDescriptor
                                          : Reachable::kGone;
    }
    if (!SameDirectory(chain.levels[k], st)) return Reachable::kGone;
    here = std::move(up.fd);
    current = here.get();
  }
  Hold(chain, depth, std::move(here));
  return Reachable::kYes;
}

// The levels from `size` down go. The deepest that stays is first given
// the way back up from them: a descriptor through "..", or, with none to
// spare, the working directory moved up from one of theirs.
void LeaveBelow(ChainState& chain, std::size_t size) {
  const std::size_t top = size - 1;
  MoveCwdUp(chain, top);
  if (!chain.levels[top].fd.valid() &&
      chain.cwd.level != static_cast<long>(top) &&
      ClimbTo(chain, top) == Reachable::kNoDescriptor) {
    std::size_t from = size;
    while (from < chain.known && !chain.levels[from].fd.valid()) ++from;
    if (from < chain.known &&
        CwdToHeld(chain, chain.levels[from].fd.get(), from)) {
      MoveCwdUp(chain, top);
    }
  }
  Forget(chain, size);
}

// Opens level `k` by its name below level k - 1, held, giving up the other
// held descriptors and trying again when the process has none left.
Opened OpenChild(ChainState& chain, std::size_t k, struct stat& st) {
  const int parent = chain.levels[k - 1].fd.get();
  const char* name = HostName(PathName(chain.path, k - 1), chain.scratch);
  Opened child = OpenBelow(chain, parent, name, st);
  if (!child.fd.valid() && ShortOfDescriptors(child.error) &&
      GiveUpOthers(chain, parent)) {
    child = OpenBelow(chain, parent, name, st);
  }
  return child;
}

// Opens level `k` by name from level `from` above it, held, or from the
// root opened again by its path when `from` is kNone, checking each step.
// The levels passed are held, so that the next attempt starts lower.
Reachable Descend(ChainState& chain, std::size_t k, std::size_t from) {
  if (from == kNone) {
    struct stat st;
    Opened root = OpenRootDirectory(chain, st);
    // A root no longer where its path leads may still be reached through
    // the working directory.
    if (!root.fd.valid() || !SameDirectory(chain.levels[0], st)) {
      return Reachable::kNoDescriptor;
    }
    Hold(chain, 0, std::move(root.fd));
    from = 0;
  }
  for (std::size_t j = from + 1; j <= k; ++j) {
    struct stat st;
    Opened down = OpenChild(chain, j, st);
    if (!down.fd.valid() && ShortOfDescriptors(down.error)) {
      return Reachable::kNoDescriptor;
    }
    if (!down.fd.valid() || !SameDirectory(chain.levels[j], st)) {
      Forget(chain, j);
      return Reachable::kGone;
    }
    Hold(chain, j, std::move(down.fd));
    KeepBounded(chain, kMaxHeldDescriptors, chain.levels[j].fd.get());
  }
  return Reachable::kYes;
}

// Reaches level `k` by moving the working directory there, and opens it
// with every other descriptor given up if need be.
Reachable ThroughCwd(ChainState& chain, std::size_t k) {
  if (chain.cwd.level < 0) {
    const std::size_t from = NearestHeldAbove(chain, k);
    if (from != kNone) CwdToHeld(chain, chain.levels[from].fd.get(), from);
  }
  std::size_t gone = 0;
  switch (MoveCwdTo(chain, k, gone)) {
    case CwdMove::kThere:
      break;
    case CwdMove::kGone:
      Forget(chain, gone);
      return Reachable::kGone;
    case CwdMove::kNoRoot:
      return Reachable::kNoDescriptor;
  }
  struct stat st;
  Opened here = OpenChecked(chain, AT_FDCWD, ".", st);
  if (!here.fd.valid() && ShortOfDescriptors(here.error)) {
    DropAll(chain);
    here = OpenChecked(chain, AT_FDCWD, ".", st);
  }
  if (!here.fd.valid()) {
    return ShortOfDescriptors(here.error) ? Reachable::kNoDescriptor
                                          : Reachable::kGone;
  }
  if (!SameDirectory(chain.levels[k], st)) {
    chain.cwd.level = kCwdLost;
    return Reachable::kGone;
  }
  Hold(chain, k, std::move(here.fd));
  return Reachable::kYes;
}

// Gives level `k`, the deepest known, a descriptor, from whichever held
// place is nearest: a level above it or the working directory.
Reachable Reach(ChainState& chain, std::size_t k) {
  if (chain.levels[k].fd.valid()) return Reachable::kYes;
  const std::size_t from = NearestHeldAbove(chain, k);
  const long cwd = chain.cwd.level;
  if (cwd >= 0 && (from == kNone || cwd > static_cast<long>(from))) {
    return ThroughCwd(chain, k);
  }
  const Reachable down = Descend(chain, k, from);
  return down == Reachable::kNoDescriptor ? ThroughCwd(chain, k) : down;
}

// Opens level `k`, the first not known, below its parent, held: giving up
// held descriptors to make room when the process has none left, the others
// first, and at last the parent's too, opening the child from the working
// directory moved there.
Reachable OpenLevel(ChainState& chain, std::size_t k) {
  struct stat st;
  Opened child = OpenChild(chain, k, st);
  if (!child.fd.valid() && ShortOfDescriptors(child.error)) {
    // A parent that cannot be entered has no child to be reached.
    if (!CwdToHeld(chain, chain.levels[k - 1].fd.get(), k - 1)) {
      return Reachable::kGone;
    }
    DropAll(chain);
    const char* name = HostName(PathName(chain.path, k - 1), chain.scratch);
    child = OpenBelow(chain, AT_FDCWD, name, st);
  }
  if (!child.fd.valid()) {
    return ShortOfDescriptors(child.error) ? Reachable::kNoDescriptor
                                           : Reachable::kGone;
  }
  // A bind mount can show a directory inside itself; entering it would
  // read the same tree again, without end.
  if (chain.index.Has(st.st_dev, st.st_ino)) return Reachable::kGone;
  Know(chain, st, std::move(child.fd));
  KeepBounded(chain, kMaxHeldDescriptors);
  return Reachable::kYes;
}

}  // namespace

bool DirChain::MoveTo(std::string_view pattern) {
  ChainState& chain = state_;
  if (!ParsePattern(pattern, chain.path)) return false;
  const HostPath& path = chain.path;
  if (path.ends.empty() || path.rootParse == path.parses) {
    RestoreCwd(chain);
    Forget(chain, 0);
  } else if (chain.known > path.kept + 1) {
    LeaveBelow(chain, path.kept + 1);
  }
  chain.levels.resize(path.ends.size() + 1);
  return true;
}

LentDirectory DirChain::LendDirectory() {
  ChainState& chain = state_;
  const std::size_t depth = chain.path.ends.size();
  Reachable reached =
      chain.known == 0 ? OpenRoot(chain) : Reach(chain, chain.known - 1);
  while (reached == Reachable::kYes && chain.known <= depth) {
    reached = OpenLevel(chain, chain.known);
  }
  LentDirectory listing;
  if (reached != Reachable::kYes) {
    listing.outOfDescriptors = reached == Reachable::kNoDescriptor;
    return listing;
  }
  ChainLevel& target = chain.levels[depth];
  if (target.read && lseek(target.fd.get(), 0, SEEK_SET) != 0) return listing;
  listing.level = depth;
  listing.serial = target.serial;
  listing.dev = target.dev;
  listing.ino = target.ino;
  listing.fd = std::move(target.fd);
  --chain.heldFds;
  return listing;
}

void DirChain::ReturnDirectory(LentDirectory listing) {
  ChainState& chain = state_;
  if (listing.level >= chain.known) return;
  ChainLevel& level = chain.levels[listing.level];
  if (level.serial != listing.serial || level.fd.valid()) return;
  Hold(chain, listing.level, std::move(listing.fd));
  level.read = true;
  KeepBounded(chain, kMaxHeldDescriptors);
}

UniqueFd DirChain::CopyLevel(std::size_t level, dev_t dev, ino_t ino) const {
  if (level >= state_.levels.size()) return UniqueFd();
  const ChainLevel& at = state_.levels[level];
  if (!at.fd.valid() || at.dev != dev || at.ino != ino) return UniqueFd();
  return UniqueFd(fcntl(at.fd.get(), F_DUPFD_CLOEXEC, 0));
}
