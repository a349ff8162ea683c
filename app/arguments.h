// The command line: the options, which drive or directory to list, or
// whether help or the version is asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/command_line.h"

// Room for the longest root path of a drive, a letter, ":\\" and the
// terminator, as kept by the original 12-byte buffer.
inline constexpr std::size_t kRootPathSize = 12;

// The deepest level -L takes.
inline constexpr std::int32_t kMaxLevels = 1000000;

enum class Request {
  kDrive,      // list the drive whose root path is `rootPath`
  kDirectory,  // list the directory `argument` names, as the drive
  kHelp,
  kVersion,
  kNoLetter,  // refused: no letter where the drive's must be
  kBadLevel,  // refused: -L without a whole number from 1 to kMaxLevels
};

struct Arguments {
  Request request = Request::kDrive;
  char rootPath[kRootPathSize] = {};
  const char* argument = nullptr;  // the argument after the options, if any
  std::int32_t levels = 0;         // -L: the deepest level listed; 0, all
  bool all = false;                // -a: dot-directories too
  bool json = false;               // -J: the tree as a JSON document
};

// Options first, each a word of its own, until "--" or the first word that
// is none: "-L N", "--level N", "--level=N", "-a", "--all", "-J", "--json",
// and "--help", "-h", "--version", which end the reading there. Any other
// word that begins with '-' is the argument, refused. Then the argument:
// without one, the current drive, "\\"; "/?" is help where `forms` say so;
// one whose first character `forms` lists names a directory; else that
// character must be one of the 52 letters A to Z and a to z, and the drive's
// root path is it followed by ":\\", the letter as typed, with nothing more
// of the argument read. Words after the argument are ignored.
Arguments ReadArguments(int argc, const char* const* argv,
                        const ArgumentForms& forms);
