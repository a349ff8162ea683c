// When the kernel may be asked to refuse mount crossings: never where an
// autofs mount lies at or below the drive's mount, as an older kernel sets
// off the automount before it refuses. Made-up mount tables, since this host
// need not have autofs.
#include "platform/posix/mount_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A root, /home and /mnt/data below it, /mnt/data/auto (autofs) below that,
// and /net (autofs) beside them.
constexpr char kTable[] =
    "21 1 253:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "22 21 0:20 / /proc rw,nosuid - proc proc rw\n"
    "30 21 253:1 / /home rw,relatime shared:5 - ext4 /dev/vdb rw\n"
    "31 21 253:2 / /mnt/data rw - xfs /dev/vdc rw\n"
    "40 31 0:45 / /mnt/data/auto rw,relatime shared:9 - autofs systemd-1 "
    "rw,fd=5\n"
    "41 21 0:46 / /net rw master:3 - autofs auto.net rw\n"
    "50 30 253:1 /user /home/user/bind rw - ext4 /dev/vdb rw\n";

struct Case {
  const char* label;
  std::string table;
  int mountId;
  bool autofs;
};

TEST(MountTableTest, AutofsAtOrBelowTheDrivesMountIsFound) {
  const Case cases[] = {
      {"the root: autofs below it", kTable, 21, true},
      {"/mnt/data: autofs one level down", kTable, 31, true},
      {"the autofs mount itself", kTable, 40, true},
      {"/home: only a bind mount below", kTable, 30, false},
      {"the bind mount", kTable, 50, false},
      {"/proc", kTable, 22, false},
      {"a mount not listed", kTable, 99, false},
      {"no autofs anywhere",
       "21 1 253:0 / / rw - ext4 /dev/vda rw\n"
       "30 21 253:1 / /home rw - ext4 /dev/vdb rw\n",
       21, false},
      {"optional fields before the separator",
       "21 1 253:0 / / rw shared:1 master:2 propagate_from:3 - ext4 a rw\n"
       "40 21 0:45 / /x rw shared:4 unbindable - autofs b rw\n",
       21, true},
      {"autofs as a source name only", "21 1 253:0 / / rw - ext4 autofs rw\n",
       21, false},
      {"no line end at the close",
       "21 1 253:0 / / rw - ext4 a rw\n40 21 0:45 / /x rw - autofs b rw", 21,
       true},
      {"a mount that is its own parent",
       "21 21 253:0 / / rw - ext4 a rw\n40 41 0:45 / /x rw - autofs b rw\n"
       "41 40 0:46 / /y rw - tmpfs c rw\n",
       21, false},
      {"an empty table", "", 21, false},
      {"a malformed line", "21 1\n40 21 0:45 / /x rw - autofs b rw\n", 21,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(AutofsAtOrBelow(c.table, c.mountId), c.autofs);
  }
}

}  // namespace
