// The lines on standard error that point a user to the form of argument they
// may have meant; they change neither the listing nor the status.
#pragma once

#include <cstdio>

#include "app/arguments.h"
#include "platform/command_line.h"
#include "tree/tree_printer.h"

// After the banner, for an argument read as a drive letter that is longer
// than a letter, is neither "X:" nor "X:\...", and names a directory in
// the working directory:
// Note: "docs" is read as drive D; for the directory, give ./docs
// with the argument shown as the listing shows names.
void HintAtTheDirectory(std::FILE* err, const Arguments& arguments,
                        const ArgumentForms& forms, const TreeGlyphs& glyphs);

// After the drive-letter error, for an argument that begins with "-": where
// the usage text is.
void HintAtTheHelp(std::FILE* err, const Arguments& arguments,
                   const ArgumentForms& forms);
