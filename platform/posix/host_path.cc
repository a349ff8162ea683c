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

// Sets `root` to the host directory `pattern` starts from and removes that
// part; `same` tells whether `root` already held it. False if the pattern
// starts from neither a drive nor "\\".
bool TakeRoot(std::string_view& pattern, std::string& root, bool& same) {
  if (pattern.size() >= 3 && pattern[1] == ':' && pattern[2] == '\\' &&
      std::isalpha(static_cast<unsigned char>(pattern[0]))) {
    const char drive =
        static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[0])));
    same = root.size() == 6 && root[5] == drive &&
           root.compare(0, 5, "/mnt/") == 0;
    if (!same) {
      const char host[] = {'/', 'm', 'n', 't', '/', drive};
      root.assign(host, sizeof host);
    }
    pattern.remove_prefix(3);
    return true;
  }
  if (!pattern.empty() && pattern[0] == '\\') {
    same = root.size() == 1 && root[0] == '.';
    if (!same) root.assign(1, '.');
    pattern.remove_prefix(1);
    return true;
  }
  return false;
}

}  // namespace

std::size_t SharedNames(std::string_view text,
                        const std::vector<std::size_t>& ends,
                        std::string_view other) {
  // A walk's next path most often goes on below the last one, or beside it;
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

bool ParsePattern(std::string_view pattern, HostPath& path) {
  ++path.parses;
  path.kept = 0;
  constexpr std::string_view kAll = "*.*";
  if (pattern.size() < kAll.size() ||
      pattern.substr(pattern.size() - kAll.size()) != kAll) {
    return false;
  }
  pattern.remove_suffix(kAll.size());

  std::string_view rest = pattern;
  bool sameRoot = false;
  if (!TakeRoot(rest, path.root, sameRoot)) return false;
  if (!sameRoot) {
    path.text.clear();
    path.ends.clear();
  }

  // The names the new pattern repeats stay; only what follows is split.
  const std::size_t kept = SharedNames(path.text, path.ends, rest);
  path.ends.resize(kept);
  path.text.resize(PrefixLength(path.ends, kept));
  rest.remove_prefix(path.text.size());

  // What is left is "NAME\\NAME\\...\\", each name ended by a backslash.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    if (end == 0 || end == std::string_view::npos) return false;
    const std::string_view name = rest.substr(0, end);
    // "." and ".." would name a directory outside the one the path leads to.
    if (name == "." || name == "..") return false;
    path.text.append(rest.data(), end + 1);
    path.ends.push_back(path.text.size() - 1);
    rest.remove_prefix(end + 1);
  }
  path.kept = kept;
  return true;
}

void ProgramName(const char* hostName, std::size_t length, std::string& name) {
  name.assign(hostName, length);
  if (std::memchr(hostName, '\\', length) != nullptr) {
    std::replace(name.begin(), name.end(), '\\', '/');
  }
}
