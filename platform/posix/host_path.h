// How the program's backslash paths name host directories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A directory named by a search pattern: the host directory its drive stands
// for, and the names below it, as the program writes them (a '/' in a name
// stands for a backslash in the host's name).
struct HostPath {
  std::string root;  // "." for "\\", "/mnt/x" for "X:\\" or "x:\\"
  std::vector<std::string_view> names;  // views into the pattern
};

// Splits `pattern`, a directory path ending in a backslash followed by "*.*".
// Returns false for anything else, or for an empty name ("\\\\"), "." or "..".
bool ParsePattern(std::string_view pattern, HostPath& path);

// The host's form of a name given by the program, each '/' back to '\\', as
// a C string held in `scratch`.
const char* HostName(std::string_view name, std::string& scratch);

// The program's form of a host name: each '\\' shown as '/'.
void ProgramName(const char* hostName, std::size_t length, std::string& name);
