#include "platform/posix/host_path.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool BeginsWith(std::string_view other, std::string_view text,
                std::size_t length) {
  return other.size() >= length &&
         std::memcmp(other.data(), text.data(), length) == 0;
}

// The host directory a root path of DirectoryRootPath's form names, from the
// names between its leading "\\\\" and its closing backslash. False if no
// closing backslash comes, or for a "." or ".." name.
bool TakeDirectoryRoot(std::string_view& pattern, std::string& root) {
  std::size_t at = 2;
  root.clear();
  while (at < pattern.size() && pattern[at] != '\\') {
    const std::size_t end = pattern.find('\\', at);
    if (end == std::string_view::npos) return false;
    const std::string_view name = pattern.substr(at, end - at);
    if (name == "." || name == "..") return false;
    root += '/';
    const std::size_t start = root.size();
    root.append(pattern.data() + at, end - at);
    ToHostForm(root.data() + start, root.data() + root.size());
    at = end + 1;
  }
  if (at >= pattern.size()) return false;
  // A byte and a count, not a one-byte literal, whose copy GCC 12 cannot
  // bound and warns of (-Wrestrict); the same below.
  if (root.empty()) root.assign(1, '/');
  pattern.remove_prefix(at + 1);
  return true;
}

// The host directory `pattern` starts from, in `root`: "." for "\\",
// "/mnt/x" for "X:\\" or "x:\\", or the directory of a DirectoryRootPath,
// with that part removed from `pattern`. False if the pattern starts from
// none of these.
bool TakeRoot(std::string_view& pattern, std::string& root) {
  if (pattern.size() >= 3 && pattern[1] == ':' && pattern[2] == '\\' &&
      std::isalpha(static_cast<unsigned char>(pattern[0]))) {
    root.assign("/mnt/");
    root +=
        static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[0])));
    pattern.remove_prefix(3);
    return true;
  }
  if (pattern.size() >= 2 && pattern[0] == '\\' && pattern[1] == '\\') {
    return TakeDirectoryRoot(pattern, root);
  }
  if (!pattern.empty() && pattern[0] == '\\') {
    root.assign(1, '.');
    pattern.remove_prefix(1);
    return true;
  }
  return false;
}

// True if `rest` is "NAME\\NAME\\...\\", each name neither empty nor "."
// or "..", which would name a directory outside the one the path leads to.
bool AreNames(std::string_view rest) {
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    if (end == 0 || end == std::string_view::npos) return false;
    const std::string_view name = rest.substr(0, end);
    if (name == "." || name == "..") return false;
    rest.remove_prefix(end + 1);
  }
  return true;
}

// How many of the leading names of `text` (names ended by backslashes at
// `ends`) `other` begins with, backslashes included.
std::size_t SharedNames(std::string_view text,
                        const std::vector<std::size_t>& ends,
                        std::string_view other) {
  // A scan's next path most often goes on below the last one, or beside it;
  // otherwise the longest shared run is searched for by halves, as sharing
  // the first k names implies sharing fewer.
  const std::size_t count = ends.size();
  if (count == 0) return 0;
  if (BeginsWith(other, text, PrefixLength(ends, count))) return count;
  if (BeginsWith(other, text, PrefixLength(ends, count - 1))) return count - 1;
  std::size_t low = 0;           // shared
  std::size_t high = count - 1;  // not shared
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    if (BeginsWith(other, text, PrefixLength(ends, mid))) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

}  // namespace

bool ParsePattern(std::string_view pattern, HostPath& path) {
  ++path.parses;
  path.kept = 0;
  constexpr std::string_view kAll = "*.*";
  if (!pattern.ends_with(kAll)) return false;
  pattern.remove_suffix(kAll.size());

  std::string_view rest = pattern;
  std::string& root = path.nextRoot;
  if (!TakeRoot(rest, root)) return false;
  // The names the new pattern repeats stay, and were checked when they came;
  // only what follows is checked and split, and nothing changes before the
  // whole pattern has passed.
  const bool sameRoot = path.root == root;
  const std::size_t kept =
      sameRoot ? SharedNames(path.text, path.ends, rest) : 0;
  rest.remove_prefix(PrefixLength(path.ends, kept));
  if (!AreNames(rest)) return false;

  if (!sameRoot) {
    path.root.swap(root);
    path.rootParse = path.parses;
  }
  path.ends.resize(kept);
  path.text.resize(PrefixLength(path.ends, kept));
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    path.text.append(rest.data(), end + 1);
    path.ends.push_back(path.text.size() - 1);
    rest.remove_prefix(end + 1);
  }
  path.kept = kept;
  return true;
}

std::string DirectoryRootPath(std::string_view hostPath) {
  std::string path = "\\\\";
  while (!hostPath.empty()) {
    const std::size_t end = std::min(hostPath.find('/'), hostPath.size());
    if (end > 0) {
      const std::size_t start = path.size();
      path.append(hostPath.data(), end);
      ToProgramForm(path.data() + start, path.data() + path.size());
      path += '\\';
    }
    hostPath.remove_prefix(std::min(end + 1, hostPath.size()));
  }
  path += '\\';
  return path;
}

void ProgramName(const char* hostName, std::size_t length, std::string& name) {
  name.assign(hostName, length);
  ToProgramForm(name.data(), name.data() + name.size());
}
