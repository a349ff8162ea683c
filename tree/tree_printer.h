// The tree listing: the directory table printed as an indented tree, one line
// per directory, root first, each directory followed by everything below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tree/dir_table.h"
#include "tree/tree_glyphs.h"

// Appends `name` as the listing shows it, cleaned and converted as `glyphs`
// say, and returns the end of what it wrote. `scratch` holds `length` bytes;
// never writes more than `length` bytes.
char* AppendShownName(char* out, const char* name, std::size_t length,
                      const TreeGlyphs& glyphs, char* scratch);

// Prints the root line and then every entry below it, in index order among
// siblings. Lines are built in a buffer of its
// own and handed to `out` in large blocks; `out` is not flushed. Returns 0
// when every byte was handed over, else the errno of the write that failed,
// after which nothing more is written. Costs time linear in the output and
// no call stack in proportion to the depth; all its memory is taken before
// the first byte is written.
int PrintTree(const NodeTable& table, std::FILE* out, const TreeGlyphs& glyphs);
