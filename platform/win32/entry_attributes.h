// The attribute word the program sees for one entry of a Win32 listing.
#pragma once

#include <cstdint>

// Attribute and reparse-tag values of the Win32 API that the rule below
// reads, so that callers and tests need no system header.
inline constexpr std::uint32_t kWinAttrReparsePoint = 0x400;
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;

// Maps the system's `attributes` and, for a reparse point, its `reparseTag`
// (WIN32_FIND_DATAW's dwReserved0) to the bits the program knows: read-only
// 01, hidden 02, system 04, directory 10, archive 20; every other bit,
// FILE_ATTRIBUTE_NORMAL included, is dropped. A directory that is a
// name-surrogate reparse point (symbolic link, junction, mount point), or a
// reparse point whose tag the system did not give, loses its directory bit:
// it counts as a file and is never entered. Other reparse points, such as
// cloud-file placeholders, stay directories.
std::uint16_t EntryAttributes(std::uint32_t attributes,
                              std::uint32_t reparseTag);
