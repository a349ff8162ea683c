#include "platform/posix/dir_chain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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
  --chain.held;
}

void Hold(DirChain& chain, ChainLevel& level, UniqueFd fd) {
  Drop(chain, level);
  level.fd = std::move(fd);
  ++chain.held;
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
  if (chain.held <= limit) return;
  SkipUnheld(chain);
  for (std::size_t k = chain.firstHeld;
       chain.held > limit && k < chain.levels.size(); ++k) {
    if (chain.levels[k].fd.get() != inUse) Drop(chain, chain.levels[k]);
  }
  SkipUnheld(chain);
}

// Opens a child directory of the drive, giving up held descriptors to make
// room when the process has none left.
UniqueFd OpenChildAt(DirChain& chain, int parent, const char* name,
                     struct stat& st) {
  UniqueFd fd = OpenDriveDirectory(chain.drive, parent, name, &st);
  if (!fd.valid() && (errno == EMFILE || errno == ENFILE)) {
    KeepBounded(chain, 1, parent);
    fd = OpenDriveDirectory(chain.drive, parent, name, &st);
  }
  return fd;
}

bool SameDirectory(const ChainLevel& level, const struct stat& st) {
  return level.dev == st.st_dev && level.ino == st.st_ino;
}

// The root is the one place a symbolic link is followed: /mnt/x may be a
// link to wherever the drive's tree lives.
UniqueFd OpenRootDirectory(const std::string& root, struct stat& st) {
  UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid() && fstat(fd.get(), &st) != 0) fd.reset();
  return fd;
}

bool OpenRoot(DirChain& chain, const std::string& root) {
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
    UniqueFd down = OpenChildAt(chain, current, name, st);
    if (!down.valid() || !SameDirectory(chain.levels[k], st)) return false;
    here = std::move(down);
    current = here.get();
  }
  Hold(chain, chain.levels[depth], std::move(here));
  return true;
}

bool Reach(DirChain& chain, std::size_t depth) {
  if (chain.levels[depth].fd.valid()) return true;
  if (depth == 0) {
    struct stat st;
    UniqueFd fd = OpenRootDirectory(chain.root, st);
    if (!fd.valid() || !SameDirectory(chain.levels[0], st)) return false;
    Hold(chain, chain.levels[0], std::move(fd));
    return true;
  }
  return ClimbTo(chain, depth) || DescendTo(chain, depth);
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
  chain.held = 0;
  chain.firstHeld = 1;
  chain.root.clear();
}

Listing OpenListing(DirChain& chain, const HostPath& path) {
  // A listing of the root starts a new walk: the drive's directory is looked
  // up afresh, as the working directory may have changed since the last one.
  if (path.ends.empty() || chain.levels.empty() || chain.root != path.root) {
    if (!OpenRoot(chain, path.root)) return Listing();
  }

  // The chain's names and the path's are compared as text, so that the
  // usual next path, the chain's own with a name more, costs one comparison.
  const std::size_t shared = 1 + SharedNames(chain.text, chain.ends, path.text);
  if (!Reach(chain, shared - 1)) return Listing();
  Truncate(chain, shared);

  for (std::size_t k = shared; k <= path.ends.size(); ++k) {
    struct stat st;
    const int parent = chain.levels[k - 1].fd.get();
    const std::string_view programName = PathName(path, k - 1);
    const char* name = HostName(programName, chain.scratch);
    UniqueFd fd = OpenChildAt(chain, parent, name, st);
    if (!fd.valid()) return Listing();
    // A bind mount can show a directory inside itself; entering it would
    // walk the same tree again, without end.
    if (OnChain(chain, st)) return Listing();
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
    if (!chain.levels[k].fd.valid()) return Listing();
  }

  ChainLevel& target = chain.levels.back();
  if (target.read && lseek(target.fd.get(), 0, SEEK_SET) != 0) return Listing();
  Listing listing;
  listing.level = chain.levels.size() - 1;
  listing.serial = target.serial;
  listing.fd = std::move(target.fd);
  --chain.held;
  return listing;
}

void ReturnListing(DirChain& chain, Listing listing) {
  if (listing.level >= chain.levels.size()) return;
  ChainLevel& level = chain.levels[listing.level];
  if (level.serial != listing.serial || level.fd.valid()) return;
  Hold(chain, level, std::move(listing.fd));
  level.read = true;
  KeepBounded(chain, kMaxHeldDescriptors);
}
