#pragma once

#include <cstdio>

#include "platform/command_line.h"

// Writes the usage text, in the words `forms` give for this host.
void WriteUsage(std::FILE* out, const ArgumentForms& forms);
