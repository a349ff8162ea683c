#include "tree/character_sets.h"

#include <iterator>

namespace {

struct CharacterSet {
  std::string_view name;
  TreeGlyphs glyphs;
};

// Each piece is four characters wide on screen: the column under an ancestor
// with children still to print, the blank column, the junction and the
// corner.
constexpr CharacterSet kCharacterSets[] = {
    {"UTF-8",
     {"\xE2\x94\x82   ",
      "    ",
      "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80",
      "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80",
      NameMode::kUtf8,
      {}}},
    // The bytes a DOS or OS/2 console shows as the box glyphs.
    {"IBM437",
     {"\xB3   ",
      "    ",
      "\xC3\xC4\xC4\xC4",
      "\xC0\xC4\xC4\xC4",
      NameMode::kRaw,
      {}}},
    {"IBM850",
     {"\xB3   ",
      "    ",
      "\xC3\xC4\xC4\xC4",
      "\xC0\xC4\xC4\xC4",
      NameMode::kRaw,
      {}}},
    // Every part of ISO-8859: bytes 80-9F are C1 controls in each.
    {"ISO-8859", {"|   ", "    ", "+---", "\\---", NameMode::kIso8859, {}}},
    // A C or POSIX locale is what a fresh system runs with, mostly on a UTF-8
    // terminal, where C2 9B is CSI: names are read as the UTF-8 they then are.
    {"US-ASCII", {"|   ", "    ", "+---", "\\---", NameMode::kUtf8, {}}},
    // Last, what every set the table lacks gets: bytes from 80 up may be
    // anything there, and are passed on as they are.
    {"", {"|   ", "    ", "+---", "\\---", NameMode::kRaw, {}}},
};

}  // namespace

const TreeGlyphs& CharacterSetGlyphs(std::string_view name) {
  for (const CharacterSet& set : kCharacterSets) {
    if (set.name == name) return set.glyphs;
  }
  return std::prev(std::end(kCharacterSets))->glyphs;
}
