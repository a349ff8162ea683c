#pragma once

#include "tree/tree_printer.h"

// Adopts the user's locale for character classes and picks the glyphs for
// its character set: UTF-8 box drawing when the codeset is UTF-8, else the
// code page 437 bytes.
const TreeGlyphs& GlyphsForLocale();

// True if a codeset name means UTF-8, ignoring case and hyphens.
bool IsUtf8Codeset(const char* codeset);
