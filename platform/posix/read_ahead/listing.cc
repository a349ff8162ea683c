/*
 * Steps through a packed listing, one entry per call, with `next` as the byte offset.
 */
#include "platform/posix/read_ahead/listing.h"

#include "platform/posix/host_path.h"

bool UnpackEntry(ServedListing& listing, FILEFINDBUF* result) {
  if (listing.next >= listing.bytes.size()) return false;
  const char* at = listing.bytes.data() + listing.next;
  const std::uint16_t length = PackedLength(at);
  // Unsigned, so that an attribute byte of 0x80 or more is not sign-extended.
  result->attrFile = static_cast<unsigned char>(at[0]);
  ProgramName(at + kEntryHeader, length, result->achName);
  listing.next += kEntryHeader + length;
  return true;
}
