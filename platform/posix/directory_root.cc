#include "platform/directory_root.h"

#include <fcntl.h>
#include <sys/stat.h>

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
  // An absolute path with no link left in it: the chain, which may move the
  // working directory, still finds it, and it is the one directory the
  // argument named when the run began.
  const SoftUnique<char> resolved(realpath(argument, nullptr));
  if (!resolved) {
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
