#include "platform/posix/dir_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/host_path.h"

// Kept out of line so the common path of the readers stays small.
[[gnu::noinline]] int LookUpIsDirectory(int fd, const char* name) {
  struct stat st;
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

bool ReadEntry(DirReader& reader, FILEFINDBUF* result) {
  HostEntry entry;
  if (!ReadHostEntry(reader, &entry)) return false;
  ProgramName(entry.name, entry.length, result->achName);
  result->attrFile = entry.attrFile;
  return true;
}
