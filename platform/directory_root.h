// A directory named on the command line, scanned as the drive. The host
// opens it once, at the start, and gives back the root path its directory
// search takes for it, so that the scan builds its paths from it as from
// "X:\\" or "\\".
#pragma once

#include <string>

struct DirectoryRoot {
  // The search's form of the directory, ending in a backslash; empty when
  // the directory cannot be opened.
  std::string path;
  int error = 0;  // then the system's reason, as an errno value
};

// Opens `argument` (in the program's encoding of names) as a directory,
// following it if it is a symbolic link to one, as the user named it;
// nothing below it is followed. The root path leads to the directory opened,
// at any depth. On POSIX that directory becomes the process's working
// directory and the root path is the current directory's drive, "\\",
// found again as a run with no argument finds its own; one that can be read
// but not entered keeps its resolved path, in a form of its own. On Windows
// it is the full path.
DirectoryRoot ResolveDirectoryRoot(const char* argument);

// Whether `argument`, a path relative to the working directory, names a
// directory there (following a symbolic link to one). Asked only of an
// argument read as a drive letter, for the hint that it may have meant the
// directory.
bool IsDirectoryHere(const char* argument);
