#include "platform/posix/host_path.h"

#include <algorithm>
#include <cctype>
#include <cstring>

bool ParsePattern(std::string_view pattern, HostPath& path) {
  constexpr std::string_view kAll = "*.*";
  if (pattern.size() < kAll.size() ||
      pattern.substr(pattern.size() - kAll.size()) != kAll) {
    return false;
  }
  pattern.remove_suffix(kAll.size());

  path.names.clear();
  if (pattern.size() >= 3 && pattern[1] == ':' && pattern[2] == '\\' &&
      std::isalpha(static_cast<unsigned char>(pattern[0]))) {
    path.root = "/mnt/";
    path.root +=
        static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[0])));
    pattern.remove_prefix(3);
  } else if (!pattern.empty() && pattern[0] == '\\') {
    path.root = ".";
    pattern.remove_prefix(1);
  } else {
    return false;
  }

  // What is left is "NAME\\NAME\\...\\", each name ended by a backslash.
  while (!pattern.empty()) {
    const std::size_t end = pattern.find('\\');
    if (end == 0 || end == std::string_view::npos) return false;
    const std::string_view name = pattern.substr(0, end);
    // "." and ".." would name a directory outside the one the path leads to.
    if (name == "." || name == "..") return false;
    path.names.push_back(name);
    pattern.remove_prefix(end + 1);
  }
  return true;
}

const char* HostName(std::string_view name, std::string& scratch) {
  scratch.assign(name);
  if (name.find('/') != std::string_view::npos) {
    std::replace(scratch.begin(), scratch.end(), '/', '\\');
  }
  return scratch.c_str();
}

void ProgramName(const char* hostName, std::size_t length, std::string& name) {
  name.assign(hostName, length);
  if (std::memchr(hostName, '\\', length) != nullptr) {
    std::replace(name.begin(), name.end(), '\\', '/');
  }
}
