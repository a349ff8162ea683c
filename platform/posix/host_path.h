// How the program's backslash paths name host directories.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// A directory named by a search pattern: the host directory its drive stands
// for, and the names below it, as the program writes them (a '/' in a name
// stands for a backslash in the host's name). The scan's cursor (DirChain)
// holds the one path of the scan; its levels are these names.
struct HostPath {
  // "." for "\\", "/mnt/x" for "X:\\" or "x:\\", else the host path of a
  // directory named on the command line (see DirectoryRootPath).
  std::string root;
  std::string text;               // the names, each followed by a backslash
  std::vector<std::size_t> ends;  // where each name's backslash is in `text`
  // Patterns parsed into this path so far, and how many leading names the
  // last one kept from the one before (0 when the last parse failed).
  std::uint64_t parses = 0;
  std::size_t kept = 0;
  std::uint64_t rootParse = 0;  // the parse that last changed `root`
  std::string nextRoot;         // kept to reuse its memory from parse to parse
};

// What one parsed pattern asks for, as read-ahead follows the scan: how deep
// the directory lies, how many of its leading names the pattern parsed just
// before it named too, and its own last name. `parse` counts the patterns
// parsed, so that a step that does not follow the last one is told apart.
struct PathStep {
  std::size_t depth = 0;  // names below the drive's root; 0 is the root
  std::size_t kept = 0;
  std::string_view name;  // the last name, in the program's form
  std::uint64_t parse = 0;
};

// The bytes of `text` that hold its first `count` names and their backslashes.
inline std::size_t PrefixLength(const std::vector<std::size_t>& ends,
                                std::size_t count) {
  return count == 0 ? 0 : ends[count - 1] + 1;
}

// Name `k` (from 0) of a text of backslash-ended names.
inline std::string_view NthName(std::string_view text,
                                const std::vector<std::size_t>& ends,
                                std::size_t k) {
  const std::size_t start = PrefixLength(ends, k);
  return text.substr(start, ends[k] - start);
}

inline std::string_view PathName(const HostPath& path, std::size_t k) {
  return NthName(path.text, path.ends, k);
}

// The program's root path for the directory at `hostPath`, absolute and
// without "." or ".." names: two backslashes, its names in the program's
// form, each followed by a backslash, and one more backslash, which ends the
// root as no name is empty. "/usr/share" is "\\\\usr\\share\\\\" and "/" is
// "\\\\\\". A '/' in a path given by the program stands for a backslash in
// a host name, so a host path cannot be written into one as it is.
std::string DirectoryRootPath(std::string_view hostPath);

// Splits `pattern`, a directory path ending in a backslash followed by "*.*".
// Returns false for anything else, or for an empty name ("\\\\"), "." or "..",
// and then leaves the root and names as they were. The names `path` already
// holds from an earlier pattern are kept as far as the new one repeats them,
// so a scan pays for the new names only.
bool ParsePattern(std::string_view pattern, HostPath& path);

// A host name may hold a backslash, which the program's paths put between
// names. The program's form of a name shows it as '/', which no host name
// holds; these change one form into the other in place.
inline void ToProgramForm(char* begin, char* end) {
  if (std::memchr(begin, '\\', end - begin) != nullptr) {
    std::replace(begin, end, '\\', '/');
  }
}
inline void ToHostForm(char* begin, char* end) {
  if (std::memchr(begin, '/', end - begin) != nullptr) {
    std::replace(begin, end, '/', '\\');
  }
}

// True if `program` is the program's form of the host name `host`.
inline bool IsProgramFormOf(std::string_view program, std::string_view host) {
  if (program.size() != host.size()) return false;
  if (std::memcmp(program.data(), host.data(), host.size()) == 0) return true;
  for (std::size_t k = 0; k < host.size(); ++k) {
    if (program[k] != (host[k] == '\\' ? '/' : host[k])) return false;
  }
  return true;
}

// The host's form of a name given by the program, as a C string held in
// `scratch` (a string of any allocator).
template <class String>
const char* HostName(std::string_view name, String& scratch) {
  scratch.assign(name.data(), name.size());
  ToHostForm(scratch.data(), scratch.data() + scratch.size());
  return scratch.c_str();
}

// The program's form of a host name.
void ProgramName(const char* hostName, std::size_t length, std::string& name);

// The step `path` stands for.
inline PathStep StepOf(const HostPath& path) {
  PathStep step;
  step.depth = path.ends.size();
  step.kept = path.kept;
  step.parse = path.parses;
  if (step.depth > 0) step.name = PathName(path, step.depth - 1);
  return step;
}
