// The character sets the listing can be written in, each with its connectors
// and its rule for names, in one table. A host names the set its output
// takes as this table does (HostOutputCharset in platform/console.h), so a
// new set is one row here and, in each host that can ask for it, the line
// that maps the host's own name for it to the row's.
#pragma once

#include <string_view>

#include "tree/tree_glyphs.h"

// The glyphs of the character set the table calls `name` ("UTF-8",
// "IBM437", ...), compared exactly, without a conversion of names. A name
// the table lacks, the empty one included, gets the ASCII connectors with
// names passed on as bytes.
const TreeGlyphs& CharacterSetGlyphs(std::string_view name);
