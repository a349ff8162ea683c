// Which entries of a listing the scan descends into, stated once for the scan
// and for any host that reads ahead of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos_calls.h"

// A directory whose name does not begin with a period: "." and "..", and
// every hidden directory named like them, are neither listed nor entered.
inline bool IsDescendedInto(std::uint16_t attrFile, std::string_view name) {
  return (attrFile & kAttrDirectory) != 0 && !name.starts_with('.');
}
