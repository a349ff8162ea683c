// The veldrix program with read-ahead forced on or off, for measuring it on
// disks where the automatic choice would not use it (this includes virtual
// disks that call themselves rotational). Not installed; not for users.
//
//   veldrix_forced_read_ahead on|off [drive]
#include <cstdio>
#include <cstring>

#include "app/run.h"
#include "platform/posix/read_ahead.h"

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "on") != 0 &&
                   std::strcmp(argv[1], "off") != 0)) {
    std::fprintf(stderr, "usage: %s on|off [drive]\n", argv[0]);
    return 2;
  }
  ReadAheadSettings settings;
  settings.enabled = std::strcmp(argv[1], "on") == 0;
  SetReadAheadForTest(&settings);
  argv[1] = argv[0];
  return Run(argc - 1, argv + 1, stdout, stderr);
}
