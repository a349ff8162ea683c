// Which entries of a listing the scan descends into, and how deep, stated
// once for the scan and for any host that reads ahead of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos_calls.h"

// How far a scan goes, as the run's options ask: -L and -a.
struct DescentSetting {
  std::int32_t levels = 0;  // the deepest level listed, the root's 0; 0: all
  bool all = false;         // directories whose names begin with a period too
};

// A directory, and without `all` one whose name does not begin with a
// period: "." and "..", and every hidden directory named like them, are then
// neither listed nor entered. "." and ".." never are.
inline bool IsDescendedInto(std::uint16_t attrFile, std::string_view name,
                            bool all) {
  if ((attrFile & kAttrDirectory) == 0) return false;
  if (!name.starts_with('.')) return true;
  return all && name != "." && name != "..";
}

// Whether the subdirectories of a directory at `level` are listed; the
// directory itself is still read, for its files.
inline bool ListsBelow(const DescentSetting& setting, std::int64_t level) {
  return setting.levels == 0 || level < setting.levels;
}

// Gives the host's directory search the setting its next scan of a drive
// follows, so that what it reads ahead of the scan is what the scan will ask
// for; until then, every level and no dot-directory. Each host supplies it
// with its search, and may ignore it.
void SetSearchDescent(DescentSetting setting);
