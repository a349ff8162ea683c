// The listing at any descriptor limit the program starts at: whole from one
// free descriptor up, reading directly or ahead; and where not even one is
// free, the reason on standard error, status 255 and nothing on standard
// output, never a short listing that ends with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/host/host_fixture.h"
#include "tests/support/tree_shapes.h"

namespace host_test {
namespace {

TEST(DescriptorLimitTest, DeepCombIsWholeAtEveryLimitFromOneFreeDescriptor) {
  TempTree tree;
  // Each level's side directory holds a file.
  MakeComb(tree.path(), 200, 1);
  ProgramRun unlimited;
  unlimited.directory = tree.path();
  unlimited.environment = {"VELDRIX_THREADS=1"};
  const ChildResult expected = RunBinary(unlimited);
  ASSERT_EQ(expected.exitCode, 0);
  ASSERT_EQ(Lines(expected.out).size(), 401u);

  // Standard input, output and error are open: a limit of 4 leaves one,
  // unless the test runner leaves more open to its children; below that the
  // loader itself cannot start the program.
  rlim_t lowestStarted = 0;
  for (rlim_t limit = 4; limit <= 40; ++limit) {
    for (const char* threads : {"1", "16"}) {
      SCOPED_TRACE(testing::Message()
                   << "limit " << limit << ", threads " << threads);
      ProgramRun run = unlimited;
      run.limits.openFiles = limit;
      run.environment = {std::string("VELDRIX_THREADS=") + threads};
      const ChildResult got = RunBinary(run);
      if (got.exitCode == 127 &&
          got.err.find("error while loading shared libraries") !=
              std::string::npos) {
        EXPECT_EQ(lowestStarted, 0u) << "started at a lower limit";
        continue;
      }
      if (lowestStarted == 0) lowestStarted = limit;
      EXPECT_EQ(got.exitCode, 0) << got.err;
      EXPECT_TRUE(SameListing(got.out, expected.out));
    }
  }
  EXPECT_NE(lowestStarted, 0u);
  EXPECT_LE(lowestStarted, 8u);
}

// The working-directory walk that low limits need starts from the drive's
// root: named on the command line, that is the directory the argument
// named, resolved once, whatever the working directory was.
TEST(DescriptorLimitTest, DirectoryArgumentIsWholeAtLowLimits) {
  TempTree tree;
  const std::string drive = tree / "drive";
  MakeDir(drive);
  MakeComb(drive, 120, 1);
  ProgramRun unlimited;
  unlimited.directory = drive;
  unlimited.environment = {"VELDRIX_THREADS=1"};
  const ChildResult whole = RunBinary(unlimited);
  ASSERT_EQ(whole.exitCode, 0);
  const std::string below = whole.out.substr(whole.out.find('\n'));

  struct Form {
    std::string arg;
    std::string cwd;
  };
  for (const Form& form :
       {Form{drive, tree.path()}, Form{"./drive", tree.path()},
        Form{".", drive}, Form{"../drive/", drive}}) {
    for (rlim_t limit : {5, 6, 8, 12}) {
      for (const char* threads : {"1", "16"}) {
        SCOPED_TRACE(testing::Message() << form.arg << ", limit " << limit
                                        << ", threads " << threads);
        ProgramRun run;
        run.args = {form.arg};
        run.directory = form.cwd;
        run.limits.openFiles = limit;
        run.environment = {std::string("VELDRIX_THREADS=") + threads};
        const ChildResult got = RunBinary(run);
        ASSERT_EQ(got.exitCode, 0) << got.err;
        EXPECT_TRUE(got.out.starts_with(form.arg + " (has 1 files)\n"));
        EXPECT_TRUE(SameListing(got.out.substr(got.out.find('\n')), below));
      }
    }
  }
}

// Every descriptor below the limit taken before the scan starts: the drive
// cannot even be opened.
TEST(DescriptorLimitTest, NoFreeDescriptorEndsWithTheReasonAndNoListing) {
  TempTree tree;
  MakeComb(tree.path(), 3);
  const ChildResult result = RunInChild([&] {
    if (chdir(tree.path().c_str()) != 0) return 126;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    char* errText = nullptr;
    std::size_t errSize = 0;
    std::FILE* err = open_memstream(&errText, &errSize);
    const rlimit low{16, 16};
    if (out == nullptr || err == nullptr ||
        setrlimit(RLIMIT_NOFILE, &low) != 0) {
      return 126;
    }
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    if (errno != EMFILE) return 126;
    const char* argv[] = {"veldrix"};
    const int status = ::Run(1, argv, out, err);
    std::fclose(out);
    std::fclose(err);
    const std::string expectedEnd =
        std::string("Error: cannot open directories: ") +
        std::strerror(EMFILE) + "\n";
    const std::string said(errText, errSize);
    if (size != 0) return 101;
    if (!said.ends_with(expectedEnd)) {
      std::fprintf(stderr, "%s", said.c_str());
      return 102;
    }
    return status;
  });
  EXPECT_EQ(result.exitCode, 255) << result.err;
}

}  // namespace
}  // namespace host_test
