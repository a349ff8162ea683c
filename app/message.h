// Lines for standard error put together from fixed texts and values without
// a format. glibc's vfprintf to an unbuffered stream sets up a buffer of
// several KiB on the stack, more than a small stack leaves.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string_view>

// Room for the decimal digits of any unsigned 32-bit value.
inline constexpr std::size_t kDecimalSize = 10;

// The decimal digits of `value`, with leading zeros up to `minDigits`,
// written into `digits`.
std::string_view Decimal(char (&digits)[kDecimalSize], unsigned value,
                         std::size_t minDigits = 1);

// Writes `pieces` one after the other, gathered into few writes (one for a
// line of ordinary length), so that an unbuffered stream gets each line
// whole. Takes no memory; errors are left to the stream.
void WriteMessage(std::FILE* stream,
                  std::initializer_list<std::string_view> pieces);
