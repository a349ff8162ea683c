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
    case OutputCharset::kUnknown:
      break;
  }
  return kAsciiGlyphs;
}

}  // namespace

TreeGlyphs GlyphsFor(OutputCharset charset, NameConversion conversion) {
  TreeGlyphs glyphs = BaseGlyphs(charset);
  // A C or POSIX locale is what a fresh system runs with, mostly on a UTF-8
  // terminal, where C2 9B is CSI: names are read as the UTF-8 they then are.
  if (charset == OutputCharset::kAscii) glyphs.names = NameMode::kUtf8;
  glyphs.conversion = conversion;
  return glyphs;
}
