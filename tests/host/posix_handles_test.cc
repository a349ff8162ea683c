// The host search's handles: handle 1, which always exists, beside the new
// handles other searches hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/dos_calls.h"
#include "platform/posix/host_path.h"
#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

// The files a search lists from the entry it has placed on, to its end, if
// each is named `prefix` and a number; -1 for a name of another directory.
int FilesToTheEnd(HDIR handle, FILEFINDBUF& found, char prefix) {
  int files = 0;
  std::uint16_t count = 1;
  std::uint16_t result = kNoError;
  while (result == kNoError) {
    if (found.achName != "." && found.achName != "..") {
      if (found.achName[0] != prefix) return -1;
      ++files;
    }
    count = 1;
    result = DosFindNext(handle, &found, sizeof found, &count);
  }
  return result == kErrorNoMoreFiles ? files : -1;
}

// A search asked for on handle 1 ends the one the handle holds, read half
// way or to its end, even when the new one fails, and lists its own
// directory from the start; a search on a new handle lives on beside it.
// Done more often than the child may open descriptors, so that a search
// left open would use them up.
TEST(PosixHandlesTest, HandleOneStartsOverAndLeavesOtherSearches) {
  TempTree tree;
  MakeDir(tree / "a");
  MakeFiles(tree / "a", 3, "a");
  MakeDir(tree / "b");
  MakeFiles(tree / "b", 5, "b");
  const std::string root = DirectoryRootPath(tree.path());
  const std::string inA = root + "a\\*.*";
  const std::string inB = root + "b\\*.*";
  const std::string missing = root + "c\\*.*";

  const ChildResult run = RunInChild([&] {
    if (!ApplyLimits({.openFiles = 32})) return kChildSkipped;
    FILEFINDBUF found;
    std::uint16_t count = 1;
    FILEFINDBUF inOther;
    HDIR other = kNewHandle;
    if (DosFindFirst(inA.c_str(), &other, 0x37, &inOther, sizeof inOther,
                     &count, 0) != kNoError ||
        other == kSystemHandle || other == kNewHandle) {
      return 10;
    }
    for (int round = 0; round < 100; ++round) {
      HDIR system = kSystemHandle;
      if (DosFindFirst(inA.c_str(), &system, 0x37, &found, sizeof found, &count,
                       0) != kNoError ||
          system != kSystemHandle) {
        return 11;
      }
      if (round % 2 == 0 && FilesToTheEnd(system, found, 'a') != 3) return 12;
      if (DosFindFirst(inB.c_str(), &system, 0x37, &found, sizeof found, &count,
                       0) != kNoError ||
          system != kSystemHandle) {
        return 13;
      }
      if (FilesToTheEnd(system, found, 'b') != 5) return 14;
    }
    HDIR system = kSystemHandle;
    if (DosFindFirst(inB.c_str(), &system, 0x37, &found, sizeof found, &count,
                     0) != kNoError ||
        DosFindFirst(missing.c_str(), &system, 0x37, &found, sizeof found,
                     &count, 0) != kErrorPathNotFound) {
      return 15;
    }
    if (DosFindNext(kSystemHandle, &found, sizeof found, &count) !=
            kErrorInvalidHandle ||
        DosFindClose(kSystemHandle) != kErrorInvalidHandle) {
      return 16;
    }
    if (FilesToTheEnd(other, inOther, 'a') != 3) return 17;
    return DosFindClose(other) == kNoError ? 0 : 18;
  });
  if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
}  // namespace host_test
