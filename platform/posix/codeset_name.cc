#include "platform/posix/codeset_name.h"

#include <cstddef>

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

// How locales write the codesets of the character sets the listing knows, in
// lower case and without hyphens, and the name of each in the listing's
// table. A family stands for every codeset that starts with it.
struct Alias {
  std::string_view codeset;
  std::string_view charset;
  bool family = false;
};

constexpr Alias kAliases[] = {
    {"utf8", "UTF-8"},
    {"ibm437", "IBM437"},
    {"cp437", "IBM437"},
    {"437", "IBM437"},
    {"cspc8codepage437", "IBM437"},
    {"ibm850", "IBM850"},
    {"cp850", "IBM850"},
    {"850", "IBM850"},
    {"cspc850multilingual", "IBM850"},
    {"iso8859", "ISO-8859", true},
    // No codeset at all is what "C", "POSIX" and a bare "en_US" carry.
    {"", "US-ASCII"},
    {"ansi_x3.41968", "US-ASCII"},
    {"ascii", "US-ASCII"},
    {"usascii", "US-ASCII"},
};

}  // namespace

std::string_view CharsetOfCodeset(std::string_view codeset) {
  for (const Alias& alias : kAliases) {
    if (Matches(codeset, alias.codeset, alias.family)) return alias.charset;
  }
  return {};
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
