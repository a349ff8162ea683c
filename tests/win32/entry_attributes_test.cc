/*
 * Checks how Windows file attributes and a reparse tag are reduced to the old attribute bits a
 * listing works with. The first test fixes which bits survive when there is no reparse point, the
 * second when a reparse point loses its directory bit and so counts as a file. Both values are
 * passed in as numbers, so no real links or drives are needed.
 */
#include "platform/win32/entry_attributes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/dos_calls.h"

namespace {

// Reparse tags as the system reports them in dwReserved0.
constexpr DWORD kTagSymlink = 0xA000000C;      // IO_REPARSE_TAG_SYMLINK
constexpr DWORD kTagMountPoint = 0xA0000003;   // junctions and mount points
// Bit 0x20000000 of a tag marks a name surrogate, an entry that stands for another name. The two
// tags above have it, while this one and the two below do not.
constexpr DWORD kTagCloud = 0x9000001A;        // IO_REPARSE_TAG_CLOUD_6
constexpr DWORD kTagDedup = 0x80000013;        // IO_REPARSE_TAG_DEDUP
constexpr DWORD kTagAppExecLink = 0x8000001B;  // not a name surrogate

TEST(EntryAttributes, KeepsTheOldBitsAndDropsTheRest) {
  struct Case {
    const char* name;
    DWORD attributes;
    std::uint16_t expected;
  };
  // FILE_ATTRIBUTE_NORMAL is a bit of its own, 0x80, not an absence of bits, so a plain file has
  // to lose it to give 0.
  const Case cases[] = {
      {"plain file", FILE_ATTRIBUTE_NORMAL, 0},
      {"archive", FILE_ATTRIBUTE_ARCHIVE, kAttrArchive},
      {"hidden system read-only",
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY,
       kAttrHidden | kAttrSystem | kAttrReadOnly},
      {"directory", FILE_ATTRIBUTE_DIRECTORY, kAttrDirectory},
      {"newer bits",
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED |
           FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_OFFLINE |
           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SPARSE_FILE |
           FILE_ATTRIBUTE_TEMPORARY | 0x00400000 /* RECALL_ON_DATA_ACCESS */,
       kAttrArchive},
      // Bit 08 was the volume label, which no listing entry carries.
      {"volume label bit", 0x08 | FILE_ATTRIBUTE_DIRECTORY, kAttrDirectory},
      {"device bit", FILE_ATTRIBUTE_DEVICE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With tag 0 and no reparse bit in any case, only the choice of bits is under test.
    EXPECT_EQ(EntryAttributes(c.attributes, 0), c.expected);
  }
}

TEST(EntryAttributes, NameSurrogatesAreFilesAndOtherReparsePointsAreEntered) {
  struct Case {
    const char* name;
    DWORD attributes;
    DWORD tag;
    std::uint16_t expected;
  };
  // Directory and reparse bits are set together, so in the cases that use this the tag alone
  // decides whether the directory bit stays.
  constexpr DWORD kDirLink = FILE_ATTRIBUTE_DIRECTORY | kWinAttrReparsePoint;
  // Only the directory bit is taken from a link: a hidden junction stays hidden, and a link to a
  // file keeps its archive bit. A reparse point with tag 0 is treated as a link too, so it is not
  // entered.
  const Case cases[] = {
      {"symbolic link to a directory", kDirLink, kTagSymlink, 0},
      {"junction or mount point", kDirLink, kTagMountPoint, 0},
      {"hidden junction", kDirLink | FILE_ATTRIBUTE_HIDDEN, kTagMountPoint,
       kAttrHidden},
      {"host link seen through wine, no tag", kDirLink, 0, 0},
      {"symbolic link to a file", FILE_ATTRIBUTE_ARCHIVE | kWinAttrReparsePoint,
       kTagSymlink, kAttrArchive},
      {"cloud placeholder directory", kDirLink, kTagCloud, kAttrDirectory},
      {"deduplicated directory", kDirLink | FILE_ATTRIBUTE_ARCHIVE, kTagDedup,
       kAttrDirectory | kAttrArchive},
      {"app execution alias", kDirLink, kTagAppExecLink, kAttrDirectory},
      // The tag field means nothing without the reparse bit.
      {"tag without reparse bit", FILE_ATTRIBUTE_DIRECTORY, kTagSymlink,
       kAttrDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryAttributes(c.attributes, c.tag), c.expected);
  }
}

}  // namespace
