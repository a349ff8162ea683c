#pragma once

#include "platform/console.h"
#include "tree/tree_printer.h"

// The glyphs and the reading of names for an output character set, with
// names converted on the way out as `conversion` says.
TreeGlyphs GlyphsFor(OutputCharset charset, NameConversion conversion = {});
