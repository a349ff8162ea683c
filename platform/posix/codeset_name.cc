#include "platform/posix/codeset_name.h"

#include <cstddef>
#include <initializer_list>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// True if `name`, without its hyphens and in lower case, starts with
// `lowered` (whole, when `prefix` is false).
bool Matches(std::string_view name, std::string_view lowered, bool prefix) {
  std::size_t k = 0;
  for (char c : name) {
    if (c == '-') continue;
    if (k == lowered.size()) return prefix;
    if (Lower(c) != lowered[k]) return false;
    ++k;
  }
  return k == lowered.size();
}

bool IsAnyOf(std::string_view name,
             std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names) {
    if (Matches(name, candidate, false)) return true;
  }
  return false;
}

}  // namespace

OutputCharset CharsetOfCodeset(std::string_view codeset) {
  if (Matches(codeset, "utf8", false)) return OutputCharset::kUtf8;
  if (IsAnyOf(codeset, {"ibm437", "cp437", "437", "cspc8codepage437", "ibm850",
                        "cp850", "850", "cspc850multilingual"})) {
    return OutputCharset::kBoxBytes;
  }
  if (Matches(codeset, "iso8859", true)) return OutputCharset::kIso8859;
  // No codeset at all is what "C", "POSIX" and a bare "en_US" carry.
  if (IsAnyOf(codeset, {"", "ansi_x3.41968", "ascii", "usascii"})) {
    return OutputCharset::kAscii;
  }
  return OutputCharset::kUnknown;
}

std::string_view CodesetOfLocaleName(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view codeset = locale.substr(dot + 1);
  return codeset.substr(0, codeset.find('@'));
}

std::string_view CtypeLocaleName(const char* lcAll, const char* lcCtype,
                                 const char* lang) {
  for (const char* value : {lcAll, lcCtype, lang}) {
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}
