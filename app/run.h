#pragma once

#include <cstdio>

// The whole run: machine mode, banner, drive argument, scan, listing. The
// tree goes to `out`, everything else to `err`. Returns the exit status: 0
// after a complete listing, 255 after an error message. Running out of memory
// ends the process from wherever it happens.
int Run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
