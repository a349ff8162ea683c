// Reads one directory's entries from the host, a large batch per system call,
// and hands them out one at a time with their attribute words.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/dos_calls.h"
#include "platform/posix/unique_fd.h"

struct DirReader {
  int fd = -1;  // not owned
  std::unique_ptr<char[]> buffer;
  std::size_t filled = 0;
  std::size_t next = 0;
  bool failed = false;
};

inline constexpr std::size_t kReadBufferSize = 64 * 1024;

// Starts reading `fd` from its current offset, keeping the reader's buffer.
void StartReading(DirReader& reader, int fd);

// Places the next entry in `*result`. Returns false at the end of the
// directory, or when reading failed (and then sets `failed`). Directories
// carry kAttrDirectory alone; every other entry kAttrArchive, with
// kAttrHidden when its name begins with a period. An entry whose type must be
// looked up and that has vanished meanwhile is passed over.
bool ReadEntry(DirReader& reader, FILEFINDBUF* result);
