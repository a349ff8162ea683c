#include "platform/posix/dir_chain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t kSmallestIndex = 64;

std::size_t SlotOf(const LevelIndex& index, dev_t dev, ino_t ino) {
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(ino) ^
       (static_cast<std::uint64_t>(dev) << 32 | static_cast<std::uint64_t>(dev) >> 32)) *
      0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>(mixed >> 32) & (index.slots.size() - 1);
}

void Insert(DirChain& chain, std::size_t k) {
  LevelIndex& index = chain.index;
  const ChainLevel& level = chain.levels[k];
  std::size_t slot = SlotOf(index, level.dev, level.ino);
  while (index.slots[slot] != 0) slot = (slot + 1) & (index.slots.size() - 1);
  index.slots[slot] = static_cast<std::uint32_t>(k + 1);
}

// Enters the chain's last level; the table stays at most half full.
void AddLast(DirChain& chain) {
  LevelIndex& index = chain.index;
  const std::size_t count = chain.levels.size();
  if (index.slots.size() < 2 * count || index.slots.size() < kSmallestIndex) {
    std::size_t size = kSmallestIndex;  // a power of two, for the mask
    while (size < 4 * count) size *= 2;
    index.slots.assign(size, 0);
    for (std::size_t k = 0; k < count; ++k) Insert(chain, k);
    return;
  }
  Insert(chain, count - 1);
}

// Only the last level entered ever leaves, so its slot can simply be emptied:
// the table is then as it was before that level came.
void RemoveLast(DirChain& chain) {
  LevelIndex& index = chain.index;
  const std::size_t k = chain.levels.size() - 1;
  const ChainLevel& level = chain.levels[k];
  std::size_t slot = SlotOf(index, level.dev, level.ino);
  while (index.slots[slot] != k + 1) {
    slot = (slot + 1) & (index.slots.size() - 1);
  }
  index.slots[slot] = 0;
}

bool OnChain(const DirChain& chain, const struct stat& st) {
  const LevelIndex& index = chain.index;
  std::size_t slot = SlotOf(index, st.st_dev, st.st_ino);
  while (const std::uint32_t entry = index.slots[slot]) {
    const ChainLevel& level = chain.levels[entry - 1];
    if (level.dev == st.st_dev && level.ino == st.st_ino) return true;
    slot = (slot + 1) & (index.slots.size() - 1);
  }
  return false;
}

void Drop(DirChain& chain, ChainLevel& level) {
  if (!level.fd.valid()) return;
  level.fd.reset();
  --chain.heldFds;
}

void Hold(DirChain& chain, ChainLevel& level, UniqueFd fd) {
  Drop(chain, level);
  level.fd = std::move(fd);
  ++chain.heldFds;
  const auto k = static_cast<std::size_t>(&level - chain.levels.data());
  if (k >= 1 && k < chain.firstHeld) chain.firstHeld = k;
}

void SkipUnheld(DirChain& chain) {
  while (chain.firstHeld < chain.levels.size() &&
         !chain.levels[chain.firstHeld].fd.valid()) {
    ++chain.firstHeld;
  }
}

// Drops the shallowest descriptors below the root, but never `inUse`:
// coming back up, a dropped one is cheaper to recover than one the walk is
// about to need.
void KeepBounded(DirChain& chain, int limit, int inUse = -1) {
  if (chain.heldFds <= limit) return;
  SkipUnheld(chain);
  for (std::size_t k = chain.firstHeld;
       chain.heldFds > limit && k < chain.levels.size(); ++k) {
    if (chain.levels[k].fd.get() != inUse) Drop(chain, chain.levels[k]);
  }
  SkipUnheld(chain);
}

bool SameDirectory(const ChainLevel& level, const struct stat& st) {
  return level.dev == st.st_dev && level.ino == st.st_ino;
}

void DropAll(DirChain& chain) {
  for (ChainLevel& level : chain.levels) Drop(chain, level);
  chain.firstHeld = chain.levels.size();
}

// True if the working directory is now the directory of level `k`; if it is
// not, where it is can no longer be trusted.
bool CwdIsLevel(DirChain& chain, std::size_t k) {
  struct stat st;
  if (stat(".", &st) == 0 && SameDirectory(chain.levels[k], st)) return true;
  chain.cwdLevel = kCwdLost;
  return false;
}

// Moves the working directory along the chain to level `depth`, by ".." up
// and by name down, checking each step.
bool MoveCwdTo(DirChain& chain, std::size_t depth) {
  if (chain.cwdLevel < 0) return false;
  auto at = static_cast<std::size_t>(chain.cwdLevel);
  while (at > depth) {
    if (chdir("..") != 0 || !CwdIsLevel(chain, --at)) return false;
    chain.cwdLevel = static_cast<long>(at);
  }
  while (at < depth) {
    const char* name = HostName(NameAt(chain.text, chain.ends, at), chain.scratch);
    if (chdir(name) != 0 || !CwdIsLevel(chain, ++at)) return false;
    chain.cwdLevel = static_cast<long>(at);
  }
  return true;
}

// Moves the working directory to level `k`, open as `fd`, remembering where
// the program started it the first time.
bool CwdTo(DirChain& chain, int fd, std::size_t k) {
  if (chain.cwdLevel == kCwdLost) return false;
  if (chain.cwdLevel == kCwdUnmoved && chain.root != ".") {
    char* cwd = getcwd(nullptr, 0);
    chain.startCwd = cwd != nullptr ? cwd : "";
    std::free(cwd);
  }
  if (fchdir(fd) != 0) return false;
  chain.cwdLevel = static_cast<long>(k);
  return true;
}

// Opens a child directory of the drive below level `parentLevel`, whose
// descriptor is `parent`, giving up held descriptors to make room when the
// process has none left: the others first, and at last the parent's too,
// opening the child from the working directory moved there.
UniqueFd OpenChildAt(DirChain& chain, int parent, const char* name,
                     struct stat& st, std::size_t parentLevel) {
  UniqueFd fd = OpenDriveDirectory(chain.drive, parent, name, &st);
  if (fd.valid() || (errno != EMFILE && errno != ENFILE)) return fd;
  KeepBounded(chain, 1, parent);
  fd = OpenDriveDirectory(chain.drive, parent, name, &st);
  if (fd.valid() || errno != EMFILE || !CwdTo(chain, parent, parentLevel)) {
    return fd;
  }
  DropAll(chain);
  return OpenDriveDirectory(chain.drive, AT_FDCWD, name, &st);
}

// Puts the working directory back where the program started it.
void RestoreCwd(DirChain& chain) {
  if (chain.cwdLevel == kCwdUnmoved) return;
  if (chain.root == ".") {
    MoveCwdTo(chain, 0);
  } else if (!chain.startCwd.empty() && chdir(chain.startCwd.c_str()) != 0) {
    // Nowhere better to be: the drive is not the working directory.
  }
  chain.cwdLevel = kCwdUnmoved;
  chain.startCwd.clear();
}

// Reaches level `depth` through the working directory, with every other
// descriptor given up: the way left when not one more can be opened.
bool ReachThroughCwd(DirChain& chain, std::size_t depth) {
  if (chain.cwdLevel == kCwdUnmoved) {
    // The walk starts from any level still held.
    std::size_t held = 0;
    while (held < chain.levels.size() && !chain.levels[held].fd.valid()) ++held;
    if (held == chain.levels.size() ||
        !CwdTo(chain, chain.levels[held].fd.get(), held)) {
      return false;
    }
  }
  if (!MoveCwdTo(chain, depth)) return false;
  DropAll(chain);
  struct stat st;
  UniqueFd fd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || fstat(fd.get(), &st) != 0 ||
      !SameDirectory(chain.levels[depth], st)) {
    return false;
  }
  Hold(chain, chain.levels[depth], std::move(fd));
  return true;
}

// The root is the one place a symbolic link is followed: /mnt/x may be a
// link to wherever the drive's tree lives.
UniqueFd OpenRootDirectory(const std::string& root, struct stat& st) {
  UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid() && fstat(fd.get(), &st) != 0) fd.reset();
  return fd;
}

bool OpenRoot(DirChain& chain, const std::string& root) {
  RestoreCwd(chain);
  ResetChain(chain);
  struct stat st;
  UniqueFd fd = OpenRootDirectory(root, st);
  if (!fd.valid()) return false;
  chain.root = root;
  StartDrive(chain.drive, fd.get(), st);
  ChainLevel& level = chain.levels.emplace_back();
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  level.serial = ++chain.lastSerial;
  AddLast(chain);
  Hold(chain, level, std::move(fd));
  return true;
}

// Climbs from the nearest held descriptor below `depth` through "..",
// checking each step against the chain.
bool ClimbTo(DirChain& chain, std::size_t depth) {
  std::size_t from = depth + 1;
  while (from < chain.levels.size() && !chain.levels[from].fd.valid()) ++from;
  if (from >= chain.levels.size()) return false;
  UniqueFd here;
  int current = chain.levels[from].fd.get();
  for (std::size_t k = from; k-- > depth;) {
    UniqueFd up(openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!up.valid() || fstat(up.get(), &st) != 0 ||
        !SameDirectory(chain.levels[k], st)) {
      return false;
    }
    here = std::move(up);
    current = here.get();
  }
  Hold(chain, chain.levels[depth], std::move(here));
  return true;
}

// Walks down by name from the nearest held descriptor above `depth`.
bool DescendTo(DirChain& chain, std::size_t depth) {
  std::size_t from = depth;
  while (from > 0 && !chain.levels[from].fd.valid()) --from;
  if (!chain.levels[from].fd.valid()) return false;
  UniqueFd here;
  int current = chain.levels[from].fd.get();
  for (std::size_t k = from + 1; k <= depth; ++k) {
    struct stat st;
    const char* name =
        HostName(NameAt(chain.text, chain.ends, k - 1), chain.scratch);
    UniqueFd down = OpenDriveDirectory(chain.drive, current, name, &st);
    if (!down.valid() && errno == EMFILE) {
      KeepBounded(chain, 1, current);
      down = OpenDriveDirectory(chain.drive, current, name, &st);
    }
    if (!down.valid() || !SameDirectory(chain.levels[k], st)) return false;
    here = std::move(down);
    current = here.get();
  }
  Hold(chain, chain.levels[depth], std::move(here));
  return true;
}

bool Reach(DirChain& chain, std::size_t depth) {
  if (chain.levels[depth].fd.valid()) return true;
  if (depth == 0 && chain.cwdLevel == kCwdUnmoved) {
    struct stat st;
    UniqueFd fd = OpenRootDirectory(chain.root, st);
    if (fd.valid() && SameDirectory(chain.levels[0], st)) {
      Hold(chain, chain.levels[0], std::move(fd));
      return true;
    }
  }
  return (depth > 0 && (ClimbTo(chain, depth) || DescendTo(chain, depth))) ||
         ReachThroughCwd(chain, depth);
}

// No descriptor, and why, if the process's limit is the reason.
LentDirectory Unreachable() {
  LentDirectory none;
  none.error = errno == EMFILE ? EMFILE : 0;
  return none;
}

void Truncate(DirChain& chain, std::size_t size) {
  while (chain.levels.size() > size) {
    RemoveLast(chain);
    Drop(chain, chain.levels.back());
    chain.levels.pop_back();
  }
  chain.ends.resize(size - 1);
  chain.text.resize(PrefixLength(chain.ends, size - 1));
}

}  // namespace

void ResetChain(DirChain& chain) {
  chain.levels.clear();
  chain.text.clear();
  chain.ends.clear();
  std::fill(chain.index.slots.begin(), chain.index.slots.end(), 0);
  chain.heldFds = 0;
  chain.firstHeld = 1;
  chain.root.clear();
}

LentDirectory LendDirectory(DirChain& chain, const HostPath& path) {
  // A listing of the root starts a new walk: the drive's directory is looked
  // up afresh, as the working directory may have changed since the last one.
  if (path.ends.empty() || chain.levels.empty() || chain.root != path.root) {
    if (!OpenRoot(chain, path.root)) return Unreachable();
  }

  // The chain's names are a prefix of the last path's, so when this path
  // was parsed right after that one, the names it kept are shared without a
  // look; otherwise they are compared as text. Either way the usual next
  // path, the chain's own with a name more, costs no look at the whole path.
  const bool follows = path.parses == chain.lastParse + 1;
  chain.lastParse = 0;
  const std::size_t shared =
      1 + (follows ? std::min(path.kept, chain.ends.size())
                   : SharedNames(chain.text, chain.ends, path.text));
  if (!Reach(chain, shared - 1)) return Unreachable();
  // The levels below go, so a working directory down there comes up first.
  if (chain.cwdLevel >= static_cast<long>(shared)) MoveCwdTo(chain, shared - 1);
  Truncate(chain, shared);
  chain.lastParse = path.parses;

  for (std::size_t k = shared; k <= path.ends.size(); ++k) {
    struct stat st;
    const int parent = chain.levels[k - 1].fd.get();
    const std::string_view programName = PathName(path, k - 1);
    const char* name = HostName(programName, chain.scratch);
    UniqueFd fd = OpenChildAt(chain, parent, name, st, k - 1);
    if (!fd.valid()) return Unreachable();
    // A bind mount can show a directory inside itself; entering it would
    // walk the same tree again, without end.
    if (OnChain(chain, st)) return LentDirectory();
    ChainLevel& level = chain.levels.emplace_back();
    chain.text.append(programName);
    chain.text += '\\';
    chain.ends.push_back(chain.text.size() - 1);
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.serial = ++chain.lastSerial;
    AddLast(chain);
    Hold(chain, level, std::move(fd));
    KeepBounded(chain, kMaxHeldDescriptors);
    if (!chain.levels[k].fd.valid()) return LentDirectory();
  }

  ChainLevel& target = chain.levels.back();
  if (target.read && lseek(target.fd.get(), 0, SEEK_SET) != 0) return LentDirectory();
  LentDirectory listing;
  listing.level = chain.levels.size() - 1;
  listing.serial = target.serial;
  listing.fd = std::move(target.fd);
  --chain.heldFds;
  return listing;
}

void ReturnDirectory(DirChain& chain, LentDirectory listing) {
  if (listing.level >= chain.levels.size()) return;
  ChainLevel& level = chain.levels[listing.level];
  if (level.serial != listing.serial || level.fd.valid()) return;
  Hold(chain, level, std::move(listing.fd));
  level.read = true;
  KeepBounded(chain, kMaxHeldDescriptors);
}
