#include "platform/posix/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/host_path.h"

namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

bool Refill(DirReader& reader) {
  const long got =
      syscall(SYS_getdents64, reader.fd, reader.buffer.get(), kReadBufferSize);
  reader.filled = got > 0 ? static_cast<std::size_t>(got) : 0;
  reader.next = 0;
  return got > 0;
}

// Only where the file system gives no type is the entry looked up; a
// symbolic link is typed as itself, never as what it points to. Kept out of
// line so the common path of ReadEntry stays small. Returns -1 when the entry
// has vanished.
[[gnu::noinline]] int LookUpIsDirectory(int fd, const char* name) {
  struct stat st;
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace

void MakeReadBuffer(DirReader& reader) {
  if (reader.buffer) return;
  reader.buffer.reset(static_cast<char*>(std::malloc(kReadBufferSize)));
  if (!reader.buffer) throw std::bad_alloc();
}

void StartReading(DirReader& reader, int fd) {
  MakeReadBuffer(reader);
  reader.fd = fd;
  reader.filled = 0;
  reader.next = 0;
}

bool ReadHostEntry(DirReader& reader, HostEntry* result) {
  for (;;) {
    if (reader.next >= reader.filled && !Refill(reader)) return false;
    // glibc's dirent64 has the layout of the records getdents64 writes.
    const auto* entry = reinterpret_cast<const struct dirent64*>(
        reader.buffer.get() + reader.next);
    reader.next += entry->d_reclen;
    if (entry->d_ino == 0) continue;  // a deleted slot, on some file systems

    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      const int looked = LookUpIsDirectory(reader.fd, entry->d_name);
      if (looked < 0) continue;
      directory = looked == 1;
    }

    result->name = entry->d_name;
    result->length = std::strlen(entry->d_name);
    if (directory) {
      result->attrFile = kAttrDirectory;
    } else {
      result->attrFile =
          entry->d_name[0] == '.' ? kAttrArchive | kAttrHidden : kAttrArchive;
    }
    return true;
  }
}

bool ReadEntry(DirReader& reader, FILEFINDBUF* result) {
  HostEntry entry;
  if (!ReadHostEntry(reader, &entry)) return false;
  ProgramName(entry.name, entry.length, result->achName);
  result->attrFile = entry.attrFile;
  return true;
}
