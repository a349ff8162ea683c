// The Windows console's code page, and names written in it.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/console.h"

// The code page output is written in: the console's output code page when
// standard output is a console (and the console reports one), else the OEM
// code page, which is what a console would show the bytes in later.
unsigned OutputCodePage(bool stdoutIsConsole, unsigned consoleCodePage,
                        unsigned oemCodePage);

// The name the listing's table of character sets gives code page
// `codePage`: "UTF-8" for 65001, "IBM437" and "IBM850" for the two that
// hold the box glyphs, and "US-ASCII", the ASCII connectors with names read
// as UTF-8, for every other.
std::string_view CharsetOfCodePage(unsigned codePage);

// How names reach output in `codePage`: as they are for UTF-8, converted by
// AppendInCodePage where the code page allows it, else by AppendAsciiOnly.
NameConversion ConversionForCodePage(unsigned codePage);

// True for a code page installed on the system whose characters take one or
// two bytes. Others (GB18030, UTF-7, the ISO-2022 forms) can take more bytes
// than the UTF-8 they come from.
bool IsOneOrTwoByteCodePage(unsigned codePage);

// Appends the `length` bytes of the UTF-8 `name`, already cleaned, in code
// page `codePage`, one of one or two bytes per character, and returns the
// end of what it wrote: ASCII as it is, every other character as the code
// page writes it, or '?' when it has no exact equivalent there (best-fit
// look-alikes are not used). Never writes more than `length` bytes.
char* AppendInCodePage(char* out, const char* name, std::size_t length,
                       unsigned codePage);

// The same for a code page names cannot be converted into: ASCII as it is,
// '?' for every other character.
char* AppendAsciiOnly(char* out, const char* name, std::size_t length,
                      unsigned codePage);
