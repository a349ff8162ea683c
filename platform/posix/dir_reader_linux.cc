/*
 * Lists a directory in batches: ReadHostEntry steps through the records in the reader's buffer and
 * refills it when they run out. StartReading has to come first, since it provides buffer and
 * descriptor. The descriptor stays the caller's throughout.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/dir_reader.h"

namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

bool Refill(DirReader& reader) {
  const long got =
      syscall(SYS_getdents64, reader.fd, reader.buffer.get(), kReadBufferSize);
  // An error, -1, counts as an empty batch, so a failed read ends the listing as its real end
  // does.
  reader.filled = got > 0 ? static_cast<std::size_t>(got) : 0;
  reader.next = 0;
  return got > 0;
}

}  // namespace

void MakeReadBuffer(DirReader& reader) {
  if (reader.buffer) return;
  reader.buffer.reset(static_cast<char*>(std::malloc(kReadBufferSize)));
  if (!reader.buffer) throw std::bad_alloc();
}

bool StartReading(DirReader& reader, UniqueFd& fd) {
  MakeReadBuffer(reader);
  reader.fd = fd.get();
  // With both at 0 the first ReadHostEntry refills, so no record left from the previous directory
  // is handed out.
  reader.filled = 0;
  reader.next = 0;
  return true;
}

void EndReading(DirReader& reader, UniqueFd& fd, bool keep) {
  reader.fd = -1;
  reader.filled = 0;
  reader.next = 0;
  if (!keep) fd.reset();
}

bool ReadHostEntry(DirReader& reader, HostEntry* result) {
  for (;;) {
    if (reader.next >= reader.filled && !Refill(reader)) return false;
    // glibc's dirent64 has the layout of the records getdents64 writes.
    const auto* entry = reinterpret_cast<const struct dirent64*>(
        reader.buffer.get() + reader.next);
    // Moved on before the checks below, so an entry they skip is not met again.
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
    result->attrFile = EntryAttributes(directory, entry->d_name);
    return true;
  }
}
