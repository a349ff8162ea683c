#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/drive_directory.h"
#include "platform/posix/mount_table.h"

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct MountLine {
  int id = 0;
  int parent = 0;
  bool autofs = false;
};

int ParseInt(std::string_view field) {
  int value = -1;
  std::from_chars(field.data(), field.data() + field.size(), value);
  return value;
}

// Fields are separated by single spaces; the optional fields end with "-",
// after which comes the file system type.
bool ParseMountLine(std::string_view line, MountLine& mount) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  if (fields.size() < 7) return false;
  mount.id = ParseInt(fields[0]);
  mount.parent = ParseInt(fields[1]);
  for (std::size_t k = 6; k + 1 < fields.size(); ++k) {
    if (fields[k] == "-") {
      mount.autofs = fields[k + 1] == "autofs";
      return true;
    }
  }
  return false;
}

// False when the table cannot be read whole (no descriptor to spare, say):
// then nothing is known of autofs.
bool ReadMountTable(std::string& text) {
  UniqueFd fd(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  // Small: the program runs on a stack as small as 16 KiB.
  char buffer[1024];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

int MountIdOf(int fd) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0 ||
      (stx.stx_mask & STATX_MNT_ID) == 0) {
    return -1;
  }
  return static_cast<int>(stx.stx_mnt_id);
}

// What `name` below `at` leads to ("" with AT_EMPTY_PATH: `at` itself), as
// fstatat gives it, but only its device, inode and type. The kernel has them
// from the lookup or the open that reached it; without AT_STATX_DONT_SYNC, a
// FUSE file system with no attribute cache, or a network share, would be
// asked for them again (fstat is a getattr round trip there).
bool LookAt(DriveRules& rules, int at, const char* name, int flags,
            struct stat* st) {
  constexpr unsigned kWanted = STATX_TYPE | STATX_INO;
  if (rules.kernelTellsIdentity.load(std::memory_order_relaxed)) {
    struct statx stx;
    if (statx(at, name, flags | AT_STATX_DONT_SYNC, kWanted, &stx) == 0) {
      if ((stx.stx_mask & kWanted) == kWanted) {
        *st = {};
        st->st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
        st->st_ino = stx.stx_ino;
        st->st_mode = stx.stx_mode & S_IFMT;
        return true;
      }
      rules.kernelTellsIdentity.store(false, std::memory_order_relaxed);
    } else if (errno == ENOSYS || errno == EPERM || errno == EINVAL) {
      // Refused, or glibc's stand-in for an older kernel, which knows no
      // AT_STATX_DONT_SYNC.
      rules.kernelTellsIdentity.store(false, std::memory_order_relaxed);
    } else {
      return false;
    }
  }
  return fstatat(at, name, st, flags) == 0;
}

// The check made before an open where the kernel is not asked to refuse
// crossings.
UniqueFd CheckThenOpen(DriveRules& rules, int parent, const char* name,
                       struct stat* st) {
  errno = 0;
  if (!LookAt(rules, parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, st)) {
    return UniqueFd();
  }
  if (!S_ISDIR(st->st_mode) || st->st_dev != rules.dev) {
    errno = 0;
    return UniqueFd();
  }
  return UniqueFd(openat(parent, name, kDirectoryFlags));
}

}  // namespace

bool AutofsAtOrBelow(std::string_view mountinfo, int mountId) {
  std::vector<MountLine> mounts;
  while (!mountinfo.empty()) {
    const std::size_t end = mountinfo.find('\n');
    MountLine mount;
    if (ParseMountLine(mountinfo.substr(0, end), mount))
      mounts.push_back(mount);
    if (end == std::string_view::npos) break;
    mountinfo.remove_prefix(end + 1);
  }
  for (const MountLine& mount : mounts) {
    if (!mount.autofs) continue;
    // Up the chain of parents, which ends at a mount that is its own parent
    // or whose parent is not listed (outside this namespace).
    int id = mount.id;
    for (std::size_t steps = 0; steps <= mounts.size(); ++steps) {
      if (id == mountId) return true;
      int parent = -1;
      for (const MountLine& other : mounts) {
        if (other.id == id) parent = other.parent;
      }
      if (parent < 0 || parent == id) break;
      id = parent;
    }
  }
  return false;
}

bool LookAtOpenDirectory(DriveRules& rules, int fd, struct stat* st) {
  return LookAt(rules, fd, "", AT_EMPTY_PATH, st);
}

void StartDrive(DriveRules& rules, int rootFd, const struct stat& rootStat) {
  rules.dev = rootStat.st_dev;
  const int mountId = MountIdOf(rootFd);
  std::string table;
  rules.kernelRefusesCrossings.store(
      mountId >= 0 && ReadMountTable(table) && !AutofsAtOrBelow(table, mountId),
      std::memory_order_relaxed);
}

UniqueFd OpenDriveDirectory(DriveRules& rules, int parent, const char* name,
                            struct stat* st) {
  if (rules.kernelRefusesCrossings.load(std::memory_order_relaxed)) {
    struct open_how how = {};
    how.flags = kDirectoryFlags;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
    UniqueFd fd(
        static_cast<int>(syscall(SYS_openat2, parent, name, &how, sizeof how)));
    if (fd.valid()) {
      if (!LookAtOpenDirectory(rules, fd.get(), st)) return UniqueFd();
      // Within one mount, a btrfs subvolume still has a device of its own.
      if (st->st_dev != rules.dev) {
        errno = 0;
        return UniqueFd();
      }
      return fd;
    }
    if (errno == ENOSYS || errno == EINVAL || errno == EPERM) {
      rules.kernelRefusesCrossings.store(false, std::memory_order_relaxed);
    } else if (errno == ELOOP || errno == ENOTDIR) {
      errno = 0;  // a symbolic link or not a directory: not to be read
      return UniqueFd();
    } else if (errno != EXDEV) {
      return UniqueFd();
    }
    // A mount point: whether it is entered is decided as before, by its
    // device, so that a bind mount of the drive's own file system is.
  }
  return CheckThenOpen(rules, parent, name, st);
}
