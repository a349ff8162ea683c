#pragma once

#include <cstdio>

// The whole run: machine mode, banner, drive argument, scan, listing. The
// tree goes to `out`, everything else to `err`. Returns the exit status: 0
// after a complete listing, 255 after an error message. When the table
// cannot grow, "Out of Memory" goes to `err` and nothing to `out`; any other
// failed allocation ends the process at once with that message on stderr and
// status 255, flushing nothing.
int Run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
