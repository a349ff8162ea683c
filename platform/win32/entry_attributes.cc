#include "platform/win32/entry_attributes.h"

#include "platform/dos_calls.h"

std::uint16_t EntryAttributes(std::uint32_t attributes,
                              std::uint32_t reparseTag) {
  constexpr std::uint32_t kKnownBits =
      kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;
  auto attr = static_cast<std::uint16_t>(attributes & kKnownBits);
  // Tag 0 is no tag at all; wine reports it for a host symbolic link, and a
  // link that cannot be told apart must not be followed.
  const bool link =
      (attributes & kWinAttrReparsePoint) != 0 &&
      (reparseTag == 0 || (reparseTag & kReparseTagNameSurrogate) != 0);
  if (link) attr &= static_cast<std::uint16_t>(~kAttrDirectory);
  return attr;
}
