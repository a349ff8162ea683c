// Output character set on Windows: the console's output code page, or the
// OEM code page when standard output is not a console.
#include <windows.h>

#include <string_view>

#include "app/output_charset.h"

namespace {

const TreeGlyphs kAsciiGlyphs = {"|   ", "    ", "+---", "\\---", false};

}  // namespace

bool IsUtf8Codeset(const char* codeset) {
  return codeset[0] == '6' && std::string_view(codeset) == "65001";
}

const TreeGlyphs& GlyphsForLocale() {
  DWORD mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
  const UINT codePage = console ? GetConsoleOutputCP() : GetOEMCP();
  if (codePage == CP_UTF8) return kUtf8Glyphs;
  if (codePage == 437 || codePage == 850) return kCp437Glyphs;
  return kAsciiGlyphs;
}
