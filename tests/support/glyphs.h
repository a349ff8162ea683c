// The connector texts the tests expect, written here on their own rather
// than taken from the program, in each character set the listing uses.
#pragma once

#include <string>
#include <string_view>

struct GlyphText {
  const char* column;    // under an ancestor with children still to print
  const char* blank;     // under an ancestor with none left
  const char* junction;  // before an entry with a later sibling
  const char* corner;    // before the last entry of its parent
};

inline constexpr GlyphText kCp437Text = {"\xB3   ", "    ", "\xC3\xC4\xC4\xC4",
                                         "\xC0\xC4\xC4\xC4"};
inline constexpr GlyphText kUtf8Text = {
    "\xE2\x94\x82   ", "    ",
    "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80",
    "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"};
// What the C locale and every codeset without the box glyphs get.
inline constexpr GlyphText kAsciiText = {"|   ", "    ", "+---", "\\---"};

// `listing` written with "|   ", "+---" and "`---" for the column and the
// two connectors, in the connectors of `glyphs` (blanks stay four spaces).
inline std::string RenderListing(std::string_view listing,
                                 const GlyphText& glyphs) {
  struct Piece {
    std::string_view typed;
    const char* shown;
  };
  const Piece pieces[] = {{"|   ", glyphs.column},
                          {"+---", glyphs.junction},
                          {"`---", glyphs.corner}};
  std::string out;
  for (std::size_t k = 0; k < listing.size();) {
    const Piece* found = nullptr;
    for (const Piece& piece : pieces) {
      if (listing.substr(k, 4) == piece.typed) found = &piece;
    }
    if (found != nullptr) {
      out += found->shown;
      k += 4;
    } else {
      out += listing[k++];
    }
  }
  return out;
}
