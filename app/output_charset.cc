#include "app/output_charset.h"

namespace {

const TreeGlyphs& BaseGlyphs(OutputCharset charset) {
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

}  // namespace

TreeGlyphs GlyphsFor(OutputCharset charset, NameConversion conversion) {
  TreeGlyphs glyphs = BaseGlyphs(charset);
  glyphs.conversion = conversion;
  return glyphs;
}
