// The tree listing: the directory table printed as an indented tree, one line
// per directory, root first, each directory followed by everything below it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tree/dir_table.h"

// The pieces of a line's prefix, each four characters wide on screen, in the
// output's character set.
struct TreeGlyphs {
  const char* column;    // under an ancestor with children still to print
  const char* blank;     // under an ancestor with none left
  const char* junction;  // before an entry with a later sibling
  const char* corner;    // before the last entry of its parent
  bool utf8;             // names are cleaned as UTF-8 text
};

// Code page 437 bytes, as a DOS or OS/2 console shows them.
extern const TreeGlyphs kCp437Glyphs;
// The same box-drawing characters in UTF-8.
extern const TreeGlyphs kUtf8Glyphs;

// True if an entry after `index` has `parent` as its parent. `index` must be
// a child of `parent`: siblings form one run, so only the next entry is read.
bool HasLaterSibling(const NodeTable& table, std::int32_t parent,
                     std::int32_t index);

// Returns `name` with every control character (01-1F and 7F hex, and in UTF-8
// also U+0080 to U+009F) shown as '?'. Returns `name` itself when it has none;
// otherwise writes into `clean`, which needs room for strlen(name) + 1 bytes.
const char* CleanName(const char* name, bool utf8, char* clean);

// Prints the root line and then every entry below it, in index order among
// siblings. Costs time linear in the output and
// no call stack in proportion to the depth; all its memory is taken before
// the first byte is written. Write errors are not detected.
void PrintTree(const NodeTable& table, std::FILE* out,
               const TreeGlyphs& glyphs);
