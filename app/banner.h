#pragma once

#include <cstdio>

// Writes the title line and the two notice lines.
void WriteVersion(std::FILE* stream);

// Writes the version's three lines, then an empty line.
void WriteBanner(std::FILE* err);
