// The one rule for opening a directory of the drive, used by the scan's own
// reading and by read-ahead: a directory, never through a symbolic link, on
// the drive's file system (a foreign mount is never opened and an automount
// never triggered), returned as an owned descriptor with its device and
// inode for the loop checks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>

#include "platform/posix/unique_fd.h"

// What is known of the drive for the whole walk. A copy starts from the
// rules as they stand and goes its own way after.
struct DriveRules {
  DriveRules() = default;
  DriveRules(const DriveRules& other) { *this = other; }
  DriveRules& operator=(const DriveRules& other) {
    dev = other.dev;
    kernelRefusesCrossings.store(
        other.kernelRefusesCrossings.load(std::memory_order_relaxed),
        std::memory_order_relaxed);
    return *this;
  }

  dev_t dev = 0;
  // The Linux search's: the kernel may refuse mount crossings itself (openat2
  // with RESOLVE_NO_XDEV), which saves the path lookup of a check before each
  // open. Only where no autofs mount lies at or below the drive's mount: older
  // kernels set off an automount before they refuse it. Cleared for good when
  // the kernel lacks the call.
  std::atomic<bool> kernelRefusesCrossings{false};
};

// Sets up `rules` for a drive whose root directory is open as `rootFd`.
void StartDrive(DriveRules& rules, int rootFd, const struct stat& rootStat);

// Opens `name` below `parent` if it is a directory on the drive's file system,
// filling `*st`. Otherwise returns no descriptor: errno is 0 when the entry is
// not to be read (not a directory, a symbolic link, another file system), and
// the system's reason when opening failed (EMFILE, EACCES, ENOENT, ...).
UniqueFd OpenDriveDirectory(DriveRules& rules, int parent, const char* name,
                            struct stat* st);
