// Names as they are put on screen: each byte that could move the cursor,
// send the terminal a control sequence or reorder the line is shown as '?'.
#pragma once

#include <cstddef>
#include <cstdint>

// How the bytes of a name are read, by the output's character set.
enum class NameMode : std::uint8_t {
  kRaw,      // bytes from 80 up pass as they are (code pages, unknown sets)
  kUtf8,     // UTF-8 text, checked sequence by sequence
  kIso8859,  // bytes 80-9F are C1 controls
};

// The length of the valid UTF-8 sequence starting at `p`, below `end`, or 0
// when the byte at `p` starts none (overlong forms, surrogates and code
// points above U+10FFFF start none).
std::size_t Utf8SequenceLength(const unsigned char* p,
                               const unsigned char* end);

// Appends the `length` bytes of `name` to `out` and returns the end of what
// it wrote, with '?' for each control byte (01-1F, 7F hex, and NUL). In
// kUtf8 also for each byte not part of a valid UTF-8 sequence (overlong
// forms, surrogates and code points above U+10FFFF included) and once for
// each U+0080 to U+009F, U+202A to U+202E and U+2066 to U+2069; in kIso8859
// also for each byte 80-9F. Never writes more than `length` bytes.
char* AppendCleanName(char* out, const char* name, std::size_t length,
                      NameMode mode);
