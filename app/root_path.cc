/*
 * Checks the drive letter by its upper-case code but stores it as typed; on failure `rootPath` is
 * left untouched.
 */
#include "app/root_path.h"

#include <cctype>

bool BuildRootPath(int argc, const char* const* argv,
                   char (&rootPath)[kRootPathSize]) {
  if (argc < 2) {
    rootPath[0] = '\\';
    rootPath[1] = '\0';
    return true;
  }
  const unsigned char first = static_cast<unsigned char>(argv[1][0]);
  unsigned code = first;
  // 'd' (100) becomes 68, 'D'. A lower-case letter that only the locale knows still falls outside
  // A to Z after the shift.
  if (std::islower(first)) code -= 32;
  if (code < 'A' || code > 'Z') return false;
  rootPath[0] = static_cast<char>(first);
  rootPath[1] = ':';
  rootPath[2] = '\\';
  rootPath[3] = '\0';
  return true;
}
