// The open rule with POSIX.1-2008 calls alone. Where a look at the entry
// cannot be kept from triggering an automount, the directory is opened and
// its device compared with the drive's, as find -xdev does: an automount
// point below the drive may then be triggered, though never entered.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/drive_directory.h"

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

#if VELDRIX_HAVE_AT_NO_AUTOMOUNT
constexpr int kLookWithoutAutomount = AT_NO_AUTOMOUNT;
#else
constexpr int kLookWithoutAutomount = 0;
#endif

// Not to be read: a symbolic link (ELOOP; EMLINK on FreeBSD) or no directory.
bool NotADirectory(int error) {
  return error == ELOOP || error == EMLINK || error == ENOTDIR;
}

}  // namespace

bool LookAtOpenDirectory(DriveRules&, int fd, struct stat* st) {
  return fstat(fd, st) == 0;
}

void StartDrive(DriveRules& rules, int, const struct stat& rootStat) {
  rules.dev = rootStat.st_dev;
  rules.kernelRefusesCrossings.store(false, std::memory_order_relaxed);
}

UniqueFd OpenDriveDirectory(DriveRules& rules, int parent, const char* name,
                            struct stat* st) {
  errno = 0;
  if constexpr (kLookWithoutAutomount != 0) {
    // Looked at first, as the Linux rule does without openat2.
    if (fstatat(parent, name, st,
                AT_SYMLINK_NOFOLLOW | kLookWithoutAutomount)) {
      return UniqueFd();
    }
    if (!S_ISDIR(st->st_mode) || st->st_dev != rules.dev) {
      errno = 0;
      return UniqueFd();
    }
  }
  UniqueFd fd(openat(parent, name, kDirectoryFlags));
  if (!fd.valid()) {
    if (NotADirectory(errno)) errno = 0;
    return UniqueFd();
  }
  if constexpr (kLookWithoutAutomount == 0) {
    if (fstat(fd.get(), st) != 0) return UniqueFd();
    if (st->st_dev != rules.dev) {
      errno = 0;
      return UniqueFd();
    }
  }
  return fd;
}
