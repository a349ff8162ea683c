#include "app/banner.h"

#include "app/version.h"

void WriteBanner(std::FILE* err) {
  std::fprintf(err, "VELDRIX (v %u.%02u of %s): View Disk Tree Structure\n",
               kVersionMajor, kVersionMinor, kBuildDate);
  std::fprintf(err, "Copyright (c) the VELDRIX authors.\n");
  std::fprintf(err, "Free software under the MIT License; see LICENSE.\n\n");
}
