// Reads one directory's entries from the host, a large batch per system call,
// and hands them out one at a time with their attribute words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_calls.h"
#include "platform/posix/soft_alloc.h"

struct DirReader {
  int fd = -1;  // not owned
  SoftUnique<char> buffer;
  std::size_t filled = 0;
  std::size_t next = 0;
};

// Gives `reader` its buffer if it has none yet. Throws std::bad_alloc.
void MakeReadBuffer(DirReader& reader);

// Starts reading `fd` from its current offset, keeping the reader's buffer.
// Throws std::bad_alloc when there is no memory for a first buffer.
void StartReading(DirReader& reader, int fd);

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
