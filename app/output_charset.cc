#include "app/output_charset.h"

const TreeGlyphs& GlyphsFor(OutputCharset charset) {
  switch (charset) {
    case OutputCharset::kUtf8:
      return kUtf8Glyphs;
    case OutputCharset::kBoxBytes:
      return kCp437Glyphs;
    case OutputCharset::kIso8859:
      return kIso8859Glyphs;
    case OutputCharset::kAscii:
      break;
  }
  return kAsciiGlyphs;
}
