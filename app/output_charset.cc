#include "app/output_charset.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>

bool IsUtf8Codeset(const char* codeset) {
  static constexpr char kUtf8[] = "utf8";
  const char* want = kUtf8;
  for (const char* p = codeset; *p != '\0'; ++p) {
    if (*p == '-') continue;
    if (*want == '\0' ||
        std::tolower(static_cast<unsigned char>(*p)) != *want) {
      return false;
    }
    ++want;
  }
  return *want == '\0';
}

const TreeGlyphs& GlyphsForLocale() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return kCp437Glyphs;
  return IsUtf8Codeset(nl_langinfo(CODESET)) ? kUtf8Glyphs : kCp437Glyphs;
}
