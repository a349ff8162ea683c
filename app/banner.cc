#include "app/banner.h"

#include "app/message.h"
#include "app/version.h"

void WriteBanner(std::FILE* err) {
  char major[kDecimalSize];
  char minor[kDecimalSize];
  WriteMessage(err, {"VELDRIX (v ", Decimal(major, kVersionMajor), ".",
                     Decimal(minor, kVersionMinor, 2), " of ", kBuildDate,
                     "): View Disk Tree Structure\n"});
  WriteMessage(err, {"Copyright (c) the VELDRIX authors.\n"});
  WriteMessage(err, {"Free software under the MIT License; see LICENSE.\n\n"});
}
