// readdir over a stream: fdopendir takes the descriptor it is given, and
// closedir closes it, so the descriptor is copied out of the stream for the
// lender, sharing its offset, before the stream is closed.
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
  reader.stream.reset(fdopendir(fd.get()));
  if (!reader.stream) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  reader.fd = fd.release();
  return true;
}

void EndReading(DirReader& reader, UniqueFd& fd, bool keep) {
  if (!reader.stream) return;
  // Copied out only where it is wanted: most directories read ahead have
  // none below them, and their descriptors are not.
  if (keep) fd.reset(fcntl(reader.fd, F_DUPFD_CLOEXEC, 0));
  reader.stream.reset();
  reader.fd = -1;
}

bool ReadHostEntry(DirReader& reader, HostEntry* result) {
  if (!reader.stream) return false;
  for (;;) {
    const struct dirent* entry = readdir(reader.stream.get());
    if (entry == nullptr) return false;  // the end, or a failed read
    if (entry->d_ino == 0) continue;     // a deleted slot, on some file systems

    int directory = TypeIsDirectory(*entry);
    if (directory < 0) directory = LookUpIsDirectory(reader.fd, entry->d_name);
    if (directory < 0) continue;

    result->name = entry->d_name;
    result->length = std::strlen(entry->d_name);
    result->attrFile = EntryAttributes(directory == 1, entry->d_name);
    return true;
  }
}
