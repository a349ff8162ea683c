#include "platform/posix/dir_chain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void Drop(DirChain& chain, ChainLevel& level) {
  if (!level.fd.valid()) return;
  level.fd.reset();
  --chain.held;
}

void Hold(DirChain& chain, ChainLevel& level, UniqueFd fd) {
  Drop(chain, level);
  level.fd = std::move(fd);
  ++chain.held;
}

// Drops the shallowest descriptors below the root, but never `inUse`:
// coming back up, a dropped one is cheaper to recover than one the walk is
// about to need.
void KeepBounded(DirChain& chain, int limit, int inUse = -1) {
  for (std::size_t k = 1; chain.held > limit && k < chain.levels.size(); ++k) {
    if (chain.levels[k].fd.get() != inUse) Drop(chain, chain.levels[k]);
  }
}

// True if `name` below `parent` is a directory on the root's file system.
// This comes before opening it, so a foreign mount is never opened and an
// automount never triggered.
bool IsDriveDirectory(const DirChain& chain, int parent, const char* name,
                      struct stat& st) {
  return fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) ==
             0 &&
         S_ISDIR(st.st_mode) && st.st_dev == chain.levels[0].dev;
}

UniqueFd OpenDirectoryAt(DirChain& chain, int parent, const char* name) {
  UniqueFd fd(openat(parent, name, kDirectoryFlags));
  if (!fd.valid() && (errno == EMFILE || errno == ENFILE)) {
    KeepBounded(chain, 1, parent);
    fd.reset(openat(parent, name, kDirectoryFlags));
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
  ChainLevel& level = chain.levels.emplace_back();
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  level.serial = ++chain.lastSerial;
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
    const char* name = HostName(chain.levels[k].name, chain.scratch);
    if (!IsDriveDirectory(chain, current, name, st) ||
        !SameDirectory(chain.levels[k], st)) {
      return false;
    }
    UniqueFd down = OpenDirectoryAt(chain, current, name);
    if (!down.valid()) return false;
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
    Drop(chain, chain.levels.back());
    chain.levels.pop_back();
  }
}

}  // namespace

void ResetChain(DirChain& chain) {
  chain.levels.clear();
  chain.held = 0;
  chain.root.clear();
}

Listing OpenListing(DirChain& chain, const HostPath& path) {
  // A listing of the root starts a new walk: the drive's directory is looked
  // up afresh, as the working directory may have changed since the last one.
  if (path.names.empty() || chain.levels.empty() || chain.root != path.root) {
    if (!OpenRoot(chain, path.root)) return Listing();
  }

  std::size_t shared = 1;
  while (shared < chain.levels.size() && shared <= path.names.size() &&
         chain.levels[shared].name == path.names[shared - 1]) {
    ++shared;
  }
  if (!Reach(chain, shared - 1)) return Listing();
  Truncate(chain, shared);

  for (std::size_t k = shared; k <= path.names.size(); ++k) {
    struct stat st;
    const int parent = chain.levels[k - 1].fd.get();
    const char* name = HostName(path.names[k - 1], chain.scratch);
    if (!IsDriveDirectory(chain, parent, name, st)) return Listing();
    // A bind mount can show a directory inside itself; entering it would
    // walk the same tree again, without end.
    for (const ChainLevel& above : chain.levels) {
      if (SameDirectory(above, st)) return Listing();
    }
    UniqueFd fd = OpenDirectoryAt(chain, parent, name);
    if (!fd.valid()) return Listing();
    ChainLevel& level = chain.levels.emplace_back();
    level.name.assign(path.names[k - 1]);
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.serial = ++chain.lastSerial;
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
