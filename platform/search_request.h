// What every host's DosFindFirst checks before it reads the pattern, and how
// it gives out search handles, written once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_calls.h"

// kNoError for a well-formed call: room for one entry, one entry asked for,
// `reserved` 0, and a new handle or the system handle asked for.
inline std::uint16_t CheckFindFirst(const HDIR* dirHandle,
                                    std::uint16_t resultLength,
                                    const std::uint16_t* searchCount,
                                    std::uint32_t reserved) {
  if (resultLength < sizeof(FILEFINDBUF) || *searchCount != 1 ||
      reserved != 0) {
    return kErrorBufferOverflow;
  }
  if (*dirHandle != kNewHandle && *dirHandle != kSystemHandle) {
    return kErrorInvalidHandle;
  }
  return kNoError;
}

// The slot of `searches` for a new search, where slot 0 is the system
// handle's and slot s > 0 is handle s + 1: the system handle's, or the first
// one `inUse` says is free, or a new one at the end.
template <class Searches, class InUse>
std::size_t SearchSlotFor(Searches& searches, HDIR requested, InUse inUse) {
  if (requested == kSystemHandle) return 0;
  for (std::size_t slot = 1; slot < searches.size(); ++slot) {
    if (!inUse(searches[slot])) return slot;
  }
  searches.emplace_back();
  return searches.size() - 1;
}
