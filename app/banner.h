#pragma once

#include <cstdio>

// Writes the title line and the two notice lines, then an empty line.
void WriteBanner(std::FILE* err);
