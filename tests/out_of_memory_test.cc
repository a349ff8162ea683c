// Running out of memory, under a cap on the address space (setrlimit), in
// a death test's child so that the cap never reaches the test process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/run.h"
#include "tests/fake/fake_volume.h"
#include "tests/support/address_space.h"
#include "tests/support/capture.h"
#include "tests/support/child_process.h"
#include "tree/dir_table.h"

namespace {

using DirTableDeathTest = testing::Test;

// The table only reports exhausted memory: the process goes on, and every
// entry appended before the failure is still whole.
TEST_F(DirTableDeathTest, RunningOutOfMemoryIsReportedAndKeepsTheTable) {
  if (!AddressSpaceLimitHolds()) GTEST_SKIP() << kAddressSpaceLimitIgnored;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LimitAddressSpace(64 << 20);
        NodeTable table;
        const std::string name(200, 'x');
        bool root = AppendNode(table, "\\", 0, -1);
        while (root && AppendNode(table, name, 1, 0)) {
        }
        bool whole = root && table.count() > 1000;
        for (std::int32_t i = 1; whole && i < table.count(); ++i) {
          whole = table[i].parent == 0 && table[i].level == 1 &&
                  std::strcmp(table[i].name, name.c_str()) == 0;
        }
        std::fputs(whole ? "reported\n" : "broken\n", stderr);
        _exit(whole ? 3 : 4);
      },
      testing::ExitedWithCode(3), "^reported\n$");
}

using RunDeathTest = testing::Test;

// A drive whose table does not fit: the message, status 255, and nothing of
// the listing.
TEST_F(RunDeathTest, RunningOutOfMemoryEndsWithTheMessageAndNoListing) {
  if (!AddressSpaceLimitHolds()) GTEST_SKIP() << kAddressSpaceLimitIgnored;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeVolume volume;
        volume.recordCalls = false;
        auto& entries = volume.Directory("\\").entries;
        for (int k = 0; k < 400'000; ++k) {
          entries.push_back(
              {std::to_string(k) + std::string(200, 'n'), kAttrDirectory});
        }
        ScopedVolume mounted(volume);
        MemoryStream out;
        LimitAddressSpace(48 << 20);
        const char* argv[] = {"veldrix"};
        const int status = ::Run(1, argv, out.file(), stderr);
        if (!out.text().empty()) std::fputs("a listing was written\n", stderr);
        std::_Exit(status);
      },
      testing::ExitedWithCode(255),
      "scanning disk\\.\\.\\.\n\nOut of Memory\n$");
}

}  // namespace
