/*
 * Writes the version notice line by line through WriteMessage; the banner is the same notice and a
 * blank line.
 */
#include "app/banner.h"

#include "app/message.h"
#include "app/version.h"

void WriteVersion(std::FILE* stream) {
  char major[kDecimalSize];
  char minor[kDecimalSize];
  // Each number needs its own buffer, since Decimal returns a view into it. The minor number is
  // padded to two digits.
  WriteMessage(stream, {"VELDRIX (v ", Decimal(major, kVersionMajor), ".",
                        Decimal(minor, kVersionMinor, 2), " of ", kBuildDate,
                        "): View Disk Tree Structure\n"});
  WriteMessage(stream, {"Copyright (c) the VELDRIX authors.\n"});
  WriteMessage(stream, {"Free software under the MIT License; see LICENSE.\n"});
}

void WriteBanner(std::FILE* err) {
  WriteVersion(err);
  WriteMessage(err, {"\n"});
}
