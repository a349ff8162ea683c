// The one rule for opening a directory of the drive, used by the scan's own
// reading and by read-ahead: a directory, never through a symbolic link, on
// the drive's file system (a foreign mount is never opened and an automount
// never triggered), returned as an owned descriptor with its device and
// inode for the loop checks. Only the rules need be asked of the file system:
// what the open itself has just learnt is not asked for again, as each
// question is a round trip on a network share or a FUSE file system.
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
    kernelTellsIdentity.store(
        other.kernelTellsIdentity.load(std::memory_order_relaxed),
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
  // The Linux search's: a directory's device, inode and type are taken from
  // what the kernel holds once the lookup or the open has reached it (statx
  // with AT_STATX_DONT_SYNC). They never change while its inode lives, so they
  // are exact, and no server is asked for them. Cleared for good where statx
  // is refused (a seccomp filter, an older kernel) or the file system does not
  // give them so.
  std::atomic<bool> kernelTellsIdentity{true};
};

// Sets up `rules` for a drive whose root directory is open as `rootFd`.
void StartDrive(DriveRules& rules, int rootFd, const struct stat& rootStat);

// Fills the device, inode and type of `*st` for the directory open as `fd`,
// as fstat does, and nothing else of it; false, with errno, where it cannot
// be looked at.
bool LookAtOpenDirectory(DriveRules& rules, int fd, struct stat* st);

// Opens `name` below `parent` if it is a directory on the drive's file system,
// filling the device, inode and type of `*st`. Otherwise returns no descriptor:
// errno is 0 when the entry is not to be read (not a directory, a symbolic
// link, another file system), and the system's reason when opening failed
// (EMFILE, EACCES, ENOENT, ...).
UniqueFd OpenDriveDirectory(DriveRules& rules, int parent, const char* name,
                            struct stat* st);
