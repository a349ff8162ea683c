// The Linux search's reading of the mount table, for whether the kernel may
// be asked to refuse mount crossings (drive_directory_linux.cc).
#pragma once

#include <string_view>

// True if the mount table text (the format of /proc/self/mountinfo) lists an
// autofs mount that is the mount `mountId` or lies below it.
bool AutofsAtOrBelow(std::string_view mountinfo, int mountId);
