#include "platform/directory_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/host_path.h"
#include "platform/posix/soft_alloc.h"
#include "platform/posix/unique_fd.h"

DirectoryRoot ResolveDirectoryRoot(const char* argument) {
  DirectoryRoot root;
  // Opened first, so that the reason given is the one the scan would meet.
  const UniqueFd opened(open(argument, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) {
    root.error = errno;
    return root;
  }
  // The directory opened becomes the working directory, and the drive is
  // the current directory's: the scan finds it again as it finds any working
  // directory, by its device and inode, however long its path and whether
  // or not a path still leads to it.
  if (fchdir(opened.get()) == 0) {
    // Not a one-byte literal, whose copy GCC 12 cannot bound (-Wrestrict).
    root.path.assign(1, '\\');
    return root;
  }
  // One that may be read but not entered holds nothing the scan could open,
  // and is read by its path, with no link left in it: a path that leads to
  // it now, or the reason it does not.
  const SoftUnique<char> resolved(realpath(argument, nullptr));
  if (!resolved) {
    root.error = errno;
    return root;
  }
  const UniqueFd again(
      open(resolved.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!again.valid()) {
    root.error = errno;
    return root;
  }
  root.path = DirectoryRootPath(resolved.get());
  return root;
}

bool IsDirectoryHere(const char* argument) {
  struct stat status;
  return stat(argument, &status) == 0 && S_ISDIR(status.st_mode);
}
