// How a POSIX locale names its character set, taken apart without
// allocating: the codeset names glibc reports or a locale name carries, and
// the environment variables that choose the locale.
#pragma once

#include <string_view>

// The name the listing's table of character sets gives the set `codeset`
// stands for, the codeset compared without regard to case or hyphens:
// "UTF-8"; "IBM437" and "IBM850" for their aliases; "ISO-8859" for any
// ISO-8859 name; "US-ASCII" for glibc's ANSI_X3.4-1968, ASCII, US-ASCII and
// for none at all (the C and POSIX locales); empty for anything else.
std::string_view CharsetOfCodeset(std::string_view codeset);

// The codeset part of a locale name: what follows the first '.', up to an
// '@' modifier. Empty when the name has none ("C", "POSIX", "en_US").
std::string_view CodesetOfLocaleName(std::string_view locale);

// The locale name that decides LC_CTYPE, given the values of LC_ALL,
// LC_CTYPE and LANG (nullptr when unset): the first set and not empty.
// Empty when none is.
std::string_view CtypeLocaleName(const char* lcAll, const char* lcCtype,
                                 const char* lang);
