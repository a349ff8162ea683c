// The built program's hints on standard error: a drive argument that names a
// directory here, and a refused argument that looks like an option. Neither
// changes standard output or the status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

constexpr char kNotice[] = "Please wait....now scanning disk...\n\n";

// A lower-case letter whose /mnt/x does not exist, so that its drive lists
// as not ready; 0 when every letter has one.
char AbsentDriveLetter() {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    struct stat st;
    const std::string dir = std::string("/mnt/") + letter;
    if (lstat(dir.c_str(), &st) != 0) return letter;
  }
  return 0;
}

TEST(HintsTest, DriveArgumentThatNamesADirectoryHereGetsANote) {
  const char letter = AbsentDriveLetter();
  if (letter == 0) GTEST_SKIP() << "every /mnt/a to /mnt/z exists";
  const std::string upper(1, static_cast<char>(letter - 32));
  TempTree tree;
  const std::string docs = std::string(1, letter) + "docs";
  ASSERT_EQ(mkdir((tree / docs).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree / docs + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(docs.c_str(), (tree / (upper + "link")).c_str()), 0);
  std::ofstream(tree / (upper + "file")).put('x');

  const ChildResult drive =
      RunBinary({{std::string(1, letter)}, tree.path(), "C", {}, {}});
  ASSERT_EQ(drive.exitCode, 0) << drive.err;
  ASSERT_EQ(drive.out, std::string(1, letter) + ":\\ (has 0 files)\n");
  const std::size_t notice = drive.err.rfind(kNotice);
  ASSERT_NE(notice, std::string::npos) << drive.err;
  struct Case {
    std::string arg;
    std::string note;  // empty: none
  };
  const Case cases[] = {
      {docs, "Note: \"" + docs + "\" is read as drive " + upper +
                 "; for the directory, give ./" + docs + "\n"},
      {docs + "/sub", "Note: \"" + docs + "/sub\" is read as drive " + upper +
                          "; for the directory, give ./" + docs + "/sub\n"},
      {upper + "link", "Note: \"" + upper + "link\" is read as drive " + upper +
                           "; for the directory, give ./" + upper + "link\n"},
      {upper + "file", ""},
      {upper + "none", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const ChildResult run = RunBinary({{c.arg}, tree.path(), "C", {}, {}});
    EXPECT_EQ(run.exitCode, 0);
    // The root line shows the letter as typed.
    std::string out = drive.out;
    out[0] = c.arg[0];
    EXPECT_EQ(run.out, out);
    std::string err = drive.err;
    err.insert(notice, c.note);
    EXPECT_EQ(run.err, err);
  }
}

TEST(HintsTest, RefusedArgumentThatBeginsWithADashNamesTheHelp) {
  const ChildResult plain = RunBinary({{"1"}, "", "C", {}, {}});
  ASSERT_EQ(plain.exitCode, 255);
  ASSERT_TRUE(plain.err.ends_with("Error: Drive letter must be provided!\n"))
      << plain.err;
  for (const char* arg : {"-v", "--foo", "-"}) {
    SCOPED_TRACE(arg);
    const ChildResult run = RunBinary({{arg}, "", "C", {}, {}});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              plain.err + "Try 'veldrix --help' for more information.\n");
  }
}

}  // namespace
}  // namespace host_test
