// The command line: which drive or directory to list, or whether help or the
// version is asked for.
#pragma once

#include <cstddef>

#include "platform/command_line.h"

// Room for the longest root path of a drive, a letter, ":\\" and the
// terminator, as kept by the original 12-byte buffer.
inline constexpr std::size_t kRootPathSize = 12;

enum class Request {
  kDrive,      // list the drive whose root path is `rootPath`
  kDirectory,  // list the directory `argument` names, as the drive
  kHelp,
  kVersion,
  kNoLetter,  // refused: no letter where the drive's must be
};

struct Arguments {
  Request request = Request::kDrive;
  char rootPath[kRootPathSize] = {};
  const char* argument = nullptr;  // the first argument, if there is one
};

// Without an argument, the current drive, "\\". Then "--help", "-h" (and
// "/?" where `forms` say so) and "--version" exactly; an argument whose first
// character `forms` lists names a directory; else that character must be one
// of the 52 letters A to Z and a to z, and the drive's root path is it
// followed by ":\\", the letter as typed, with nothing more of the argument
// read. Arguments after the first are ignored.
Arguments ReadArguments(int argc, const char* const* argv,
                        const ArgumentForms& forms);
