// Reads one directory's entries from the host and hands them out one at a
// time with their attribute words. Two readers stand behind it, picked when
// the project is configured: the Linux one, a large batch per getdents64
// call, and the portable one, readdir over a stream of its own.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/dos_calls.h"
#include "platform/posix/soft_alloc.h"
#include "platform/posix/unique_fd.h"

struct DirStreamClose {
  void operator()(DIR* stream) const { closedir(stream); }
};

struct DirReader {
  int fd = -1;              // the directory read
  SoftUnique<char> buffer;  // the Linux reader's batch
  std::size_t filled = 0;
  std::size_t next = 0;
  // The portable reader's stream, which owns the descriptor it reads.
  std::unique_ptr<DIR, DirStreamClose> stream;
};

// Gives `reader` what it needs before its first read, so that read-ahead's
// workers need not allocate. Throws std::bad_alloc.
void MakeReadBuffer(DirReader& reader);

// Starts reading `fd` from its current offset, keeping the reader's buffer.
// The reader may take `fd` for the read (the portable reader's stream owns
// it), leaving it invalid until EndReading. Returns false, with errno set and
// `fd` still the caller's, when reading cannot start. Throws std::bad_alloc
// when there is no memory for the read.
bool StartReading(DirReader& reader, UniqueFd& fd);

// Ends the read, at its end or before it. With `keep`, `fd` holds the
// directory again after, to be read again (rewound by lseek) or to open what
// lies below it; invalid where the descriptor had to be copied out of the
// reader's stream and none was left for that (EMFILE). Without `keep`, the
// descriptor is closed.
void EndReading(DirReader& reader, UniqueFd& fd, bool keep);

// One entry as the host names it; `name` stays valid until the next read.
struct HostEntry {
  std::uint16_t attrFile;
  const char* name;
  std::size_t length;
};

// Places the next entry in `*entry`. Returns false at the end of the
// directory, or when reading failed. Directories carry kAttrDirectory alone;
// every other entry kAttrArchive, with kAttrHidden when its name begins with
// a period. An entry whose type must be looked up and that has vanished
// meanwhile is passed over.
bool ReadHostEntry(DirReader& reader, HostEntry* entry);

// ReadHostEntry with the name in the program's form, in `*result`.
bool ReadEntry(DirReader& reader, FILEFINDBUF* result);

// For the readers: whether `name` below `fd` is a directory, where the file
// system gives no type; a symbolic link is typed as itself, never as what it
// points to. -1 when the entry has vanished.
int LookUpIsDirectory(int fd, const char* name);

// For the readers: the attribute word of a named entry.
inline std::uint16_t EntryAttributes(bool directory, const char* name) {
  if (directory) return kAttrDirectory;
  return name[0] == '.' ? kAttrArchive | kAttrHidden : kAttrArchive;
}
