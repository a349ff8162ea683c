// Read-ahead under an address-space limit: wherever reading directly lists
// the tree whole, the automatic choice does too, and every other run ends
// with exactly one "Out of Memory" and no listing, with tables per worker
// and with unshare refused. The tree is on tmpfs, which has no block device,
// so the automatic choice reads ahead there.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>

#include <string>

#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

constexpr char kOutOfMemory[] = "Out of Memory\n";

bool ReachedMain(const ChildResult& run) {
  return run.err.rfind("VELDRIX", 0) == 0;
}

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ReadAheadMemoryTest,
     AddressSpaceSweepListsWholeWhereverDirectReadingDoes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than swept here";
#endif
  if (!AddressSpaceLimitHolds()) GTEST_SKIP() << kAddressSpaceLimitIgnored;
  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  TempTree tree("/dev/shm");
  MakeBroadTree(tree.path(), 50, 100, [](int top) { return top % 7; });
  const ChildResult full =
      RunBinary({{}, tree.path(), "C", {}, {"VELDRIX_THREADS=1"}});
  ASSERT_EQ(full.exitCode, 0);
  ASSERT_EQ(Lines(full.out).size(), 5051u);

  int limitsSwept = 0;
  int directWhole = 0;
  // Finely where direct reading starts to succeed, then coarsely up to where
  // read-ahead has room to run.
  for (rlim_t kib = 1024; kib <= 192 * 1024;
       kib += kib < 16 * 1024 ? 256 : 4096) {
    Limits limits;
    limits.addressSpace = kib << 10;
    const ChildResult direct =
        RunBinary({{}, tree.path(), "C", limits, {"VELDRIX_THREADS=1"}});
    if (!ReachedMain(direct)) continue;
    ++limitsSwept;
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const ChildResult automatic = RunBinary({{}, tree.path(), "C", limits, {}});
    Limits refusing = limits;
    refusing.refuseUnshare = UnshareRefusalHolds();
    const ChildResult shared = RunBinary({{}, tree.path(), "C", refusing, {}});
    for (const ChildResult* run : {&direct, &automatic, &shared}) {
      if (run->exitCode == 0) {
        EXPECT_EQ(run->out, full.out);
        EXPECT_EQ(Count(run->err, kOutOfMemory), 0);
      } else {
        EXPECT_EQ(run->exitCode, 255);
        EXPECT_EQ(run->out, "");
        EXPECT_EQ(Count(run->err, kOutOfMemory), 1) << run->err;
      }
    }
    if (direct.exitCode == 0) {
      ++directWhole;
      EXPECT_EQ(automatic.exitCode, 0);
      EXPECT_EQ(shared.exitCode, 0);
    }
  }
  EXPECT_GT(limitsSwept, 0);
  EXPECT_GT(directWhole, 0);
}

}  // namespace
}  // namespace host_test
