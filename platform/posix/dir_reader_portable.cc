// readdir over a stream of the reader's own: fdopendir takes the descriptor
// it is given, and closedir closes it, so the stream is made on a copy that
// shares the lender's offset (rewound by lseek to read it again).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/posix/dir_reader.h"

namespace {

// 1 for a directory, 0 for anything else, -1 where the system does not tell.
int TypeIsDirectory([[maybe_unused]] const struct dirent& entry) {
#if VELDRIX_HAVE_D_TYPE
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR ? 1 : 0;
#endif
  return -1;
}

}  // namespace

void MakeReadBuffer(DirReader&) {}  // the stream brings its own

bool StartReading(DirReader& reader, UniqueFd& fd) {
  reader.stream.reset();
  reader.fd = fd.get();
  UniqueFd copy(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  // With no descriptor to spare, the lender's own is read, and closed after.
  const bool taken = !copy.valid() && (errno == EMFILE || errno == ENFILE);
  UniqueFd& read = taken ? fd : copy;
  if (!read.valid()) return false;
  reader.stream.reset(fdopendir(read.get()));
  if (!reader.stream) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  read.release();
  return true;
}

void StopReading(DirReader& reader) {
  reader.stream.reset();
  reader.fd = -1;
}

bool ReadHostEntry(DirReader& reader, HostEntry* result) {
  if (!reader.stream) return false;
  for (;;) {
    const struct dirent* entry = readdir(reader.stream.get());
    if (entry == nullptr) {
      // The end, or a failed read: either way the copy is given back now.
      StopReading(reader);
      return false;
    }
    if (entry->d_ino == 0) continue;  // a deleted slot, on some file systems

    int directory = TypeIsDirectory(*entry);
    if (directory < 0) directory = LookUpIsDirectory(reader.fd, entry->d_name);
    if (directory < 0) continue;

    result->name = entry->d_name;
    result->length = std::strlen(entry->d_name);
    result->attrFile = EntryAttributes(directory == 1, entry->d_name);
    return true;
  }
}
