/*
 * A name is rewritten in one forward pass: bytes below 80 are settled alike in every mode, the
 * rest by the mode. For UTF-8 a sequence is measured first and only then tested for hidden
 * controls, as that test reads bytes the measurement has proved present.
 */
#include "tree/clean_name.h"

#include <cstring>

// The ranges of the second byte rule out overlong forms, surrogates and code
// points above U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* p,
                               const unsigned char* end) {
  // Reads `p[0]` unchecked, so `p` must be below `end`.
  const unsigned char lead = p[0];
  std::size_t size = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Comes before `p[1]` is read: a name ending in E2 94 has 2 bytes left of 3 and gives 0.
  if (static_cast<std::size_t>(end - p) < size) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t k = 2; k < size; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return size;
}

namespace {

// U+0080 to U+009F, and the bidirectional embeddings, overrides and
// isolates U+202A to U+202E and U+2066 to U+2069.
bool IsHiddenControl(const unsigned char* p, std::size_t size) {
  if (size == 2) return p[0] == 0xC2 && p[1] <= 0x9F;
  if (size != 3 || p[0] != 0xE2) return false;
  return (p[1] == 0x80 && p[2] >= 0xAA && p[2] <= 0xAE) ||
         (p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9);
}

}  // namespace

char* AppendCleanName(char* out, const char* name, std::size_t length,
                      NameMode mode) {
  // Plain char may be signed, which would make bytes from 80 up compare as negative.
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  const auto* end = p + length;
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x7F) {
      *out++ = static_cast<char>(c);
      ++p;
      continue;
    }
    if (c < 0x80) {
      *out++ = '?';
      ++p;
      continue;
    }
    switch (mode) {
      case NameMode::kRaw:
        *out++ = static_cast<char>(c);
        ++p;
        break;
      case NameMode::kIso8859:
        *out++ = c <= 0x9F ? '?' : static_cast<char>(c);
        ++p;
        break;
      case NameMode::kUtf8: {
        const std::size_t size = Utf8SequenceLength(p, end);
        if (size == 0 || IsHiddenControl(p, size)) {
          *out++ = '?';
          // A bad byte is skipped alone, so E2 41 gives "?A"; a hidden control goes whole, so E2
          // 80 AE gives one '?'.
          p += size == 0 ? 1 : size;
        } else {
          std::memcpy(out, p, size);
          out += size;
          p += size;
        }
        break;
      }
    }
  }
  return out;
}
