// How a listing looks in one character set: its connectors and its rule for
// names. tree/character_sets.h gives them for each set the program knows;
// the printer takes them.
#pragma once

#include "platform/console.h"
#include "tree/clean_name.h"

// The pieces of a line's prefix, each four characters wide on screen, in the
// output's character set, and how names are read in it.
struct TreeGlyphs {
  const char* column;    // under an ancestor with children still to print
  const char* blank;     // under an ancestor with none left
  const char* junction;  // before an entry with a later sibling
  const char* corner;    // before the last entry of its parent
  NameMode names;
  // Set where names change character set on the way out: each is then
  // cleaned as UTF-8 and converted.
  NameConversion conversion;
};
