// A directory's entries as read-ahead keeps them between the read and the
// scan's search: per entry an attribute byte, a 16-bit length and the host's
// name, one after the other. The search is served a copy of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dos_calls.h"
#include "platform/posix/host_path.h"
#include "platform/posix/soft_alloc.h"

inline constexpr std::size_t kEntryHeader = 3;

// Writes one entry at `at`, which has room for kEntryHeader + `length`.
// Host names are at most 255 bytes.
inline void PackEntry(char* at, std::uint16_t attrFile, const char* name,
                      std::size_t length) {
  const auto shortLength = static_cast<std::uint16_t>(length);
  at[0] = static_cast<char>(attrFile);
  std::memcpy(at + 1, &shortLength, sizeof shortLength);
  std::memcpy(at + kEntryHeader, name, length);
}

inline std::uint16_t PackedLength(const char* at) {
  std::uint16_t length;
  std::memcpy(&length, at + 1, sizeof length);
  return length;
}

// A listing served to the search, and how far the search has taken it.
struct ServedListing {
  SoftString bytes;
  std::size_t next = 0;
};

// Places the next entry in `*result`, its name in the program's form; false
// when there is none left.
inline bool UnpackEntry(ServedListing& listing, FILEFINDBUF* result) {
  if (listing.next >= listing.bytes.size()) return false;
  const char* at = listing.bytes.data() + listing.next;
  const std::uint16_t length = PackedLength(at);
  result->attrFile = static_cast<unsigned char>(at[0]);
  ProgramName(at + kEntryHeader, length, result->achName);
  listing.next += kEntryHeader + length;
  return true;
}
