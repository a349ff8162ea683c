#include "platform/win32/code_page.h"

#include <windows.h>

namespace {

// The length of the UTF-8 sequence led by `lead`; the name is already
// cleaned, so only the lead byte is read.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The code pages with a name of their own in the listing's table of
// character sets.
struct CodePageName {
  unsigned codePage;
  std::string_view charset;
};

constexpr CodePageName kCodePageNames[] = {
    {CP_UTF8, "UTF-8"},
    {437, "IBM437"},
    {850, "IBM850"},
};

}  // namespace

NameConversion ConversionForCodePage(unsigned codePage) {
  if (codePage == CP_UTF8) return NameConversion{};
  if (!IsOneOrTwoByteCodePage(codePage)) {
    return NameConversion{AppendAsciiOnly, codePage};
  }
  return NameConversion{AppendInCodePage, codePage};
}

bool IsOneOrTwoByteCodePage(unsigned codePage) {
  CPINFO info;
  return codePage != CP_UTF8 && codePage != CP_UTF7 &&
         GetCPInfo(codePage, &info) && info.MaxCharSize <= 2;
}

unsigned OutputCodePage(bool stdoutIsConsole, unsigned consoleCodePage,
                        unsigned oemCodePage) {
  return stdoutIsConsole && consoleCodePage != 0 ? consoleCodePage
                                                 : oemCodePage;
}

std::string_view CharsetOfCodePage(unsigned codePage) {
  for (const CodePageName& known : kCodePageNames) {
    if (known.codePage == codePage) return known.charset;
  }
  // Every other code page gets the ASCII connectors; names reach it from the
  // UTF-8 the program holds them in, and are cleaned as UTF-8 first.
  return "US-ASCII";
}

char* AppendInCodePage(char* out, const char* name, std::size_t length,
                       unsigned codePage) {
  std::size_t i = 0;
  while (i < length) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      *out++ = name[i++];
      continue;
    }
    const std::size_t size = SequenceLength(lead);
    wchar_t wide[2];
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name + i,
                            static_cast<int>(size), wide, 2);
    i += size;
    char bytes[2];
    BOOL usedDefault = FALSE;
    // One character at a time, so that each one the code page lacks is one
    // '?', whatever its length.
    const int written =
        units == 0
            ? 0
            : WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, units,
                                  bytes, sizeof bytes, nullptr, &usedDefault);
    if (written <= 0 || usedDefault ||
        static_cast<std::size_t>(written) > size) {
      *out++ = '?';
      continue;
    }
    for (int k = 0; k < written; ++k) *out++ = bytes[k];
  }
  return out;
}

char* AppendAsciiOnly(char* out, const char* name, std::size_t length,
                      unsigned codePage) {
  (void)codePage;
  std::size_t i = 0;
  while (i < length) {
    const auto lead = static_cast<unsigned char>(name[i]);
    *out++ = lead < 0x80 ? name[i] : '?';
    i += SequenceLength(lead);
  }
  return out;
}
