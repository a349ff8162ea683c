#pragma once

#include <cstddef>

// Room for the longest root path, a letter, ":\\" and the terminator, as
// kept by the original 12-byte buffer.
inline constexpr std::size_t kRootPathSize = 12;

// Turns the command line into the path of the drive's root: "\\" without an
// argument, else the argument's first character followed by ":\\", the letter
// as typed. Returns false when that character is not one of the 52 letters A
// to Z and a to z. Reads nothing of the argument beyond its first character.
bool BuildRootPath(int argc, const char* const* argv,
                   char (&rootPath)[kRootPathSize]);
