#pragma once

#include "platform/console.h"
#include "tree/tree_printer.h"

// The glyphs and the reading of names for an output character set.
const TreeGlyphs& GlyphsFor(OutputCharset charset);
