/*
 * Converts between UTF-16 and WTF-8 one code point at a time. AppendNarrow joins surrogate pairs
 * and passes each value to AppendCodePoint, which writes an unpaired surrogate in three bytes like
 * its neighbours. AppendWide reverses this, refusing malformed, overlong and out-of-range
 * sequences.
 */
#include "platform/win32/wide_text.h"

#include <cstdint>

namespace {

bool IsHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendCodePoint(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void AppendNarrow(const wchar_t* wide, std::string& out) {
  for (const wchar_t* p = wide; *p != L'\0'; ++p) {
    std::uint32_t c = static_cast<std::uint16_t>(*p);
    // Reading p[1] stays in bounds: *p is not the terminator, so p[1] is at worst the NUL, which
    // is no low surrogate.
    if (IsHighSurrogate(c) &&
        IsLowSurrogate(static_cast<std::uint16_t>(p[1]))) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) +
          (static_cast<std::uint16_t>(p[1]) - 0xDC00);
      ++p;
    }
    AppendCodePoint(c, out);
  }
}

bool AppendWide(std::string_view text, std::wstring& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t c = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      least = 0x10000;
    } else {
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap, and the loop below cannot read
    // past the end.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // `least` catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800. F4 90 80 80 decodes
    // to 0x110000, past the last code point.
    if (c < least || c > 0x10FFFF) return false;
    // A surrogate pair written as two 3-byte forms would read back as a
    // different UTF-16 string than the one it came from.
    if (IsHighSurrogate(c) && i + 3 < text.size()) {
      const auto a = static_cast<unsigned char>(text[i + 3]);
      const auto b =
          i + 4 < text.size() ? static_cast<unsigned char>(text[i + 4]) : 0;
      // ED followed by B0 to BF begins a low surrogate, U+DC00 to U+DFFF.
      if (a == 0xED && b >= 0xB0 && b <= 0xBF) return false;
    }
    if (c >= 0x10000) {
      // 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give D83D DE00.
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += length;
  }
  return true;
}
