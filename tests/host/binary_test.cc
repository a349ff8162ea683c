// The built program as a subprocess: command line, banner, messages, exit
// status and the listing of its working directory. Running out of memory is
// in tests/faults/memory_limit_test.cc.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

constexpr char kNotice[] = "Please wait....now scanning disk...\n\n";
constexpr char kArgumentError[] = "Error: Drive letter must be provided!\n";
constexpr char kTryHelp[] = "Try 'veldrix --help' for more information.\n";

// A drive letter whose /mnt/x does not exist, in lower case, preferring d;
// 0 when every letter has one.
char AbsentDriveLetter() {
  const std::string letters = "dqvwxyzabcefghijklmnoprstu";
  for (char letter : letters) {
    struct stat st;
    const std::string dir = std::string("/mnt/") + letter;
    if (lstat(dir.c_str(), &st) != 0) return letter;
  }
  return 0;
}

// Checks that `err` starts with the banner and returns what follows it.
std::string AfterBanner(const std::string& err) {
  static const std::regex kBanner(
      "VELDRIX \\(v 0\\.02 of [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\\): View Disk "
      "Tree Structure\n"
      "Copyright \\(c\\) the VELDRIX authors\\.\n"
      "Free software under the MIT License; see LICENSE\\.\n\n");
  std::smatch match;
  if (!std::regex_search(err, match, kBanner,
                         std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "standard error does not start with the banner:\n" << err;
    return err;
  }
  return err.substr(match.length(0));
}

struct ArgumentCase {
  const char* label;
  std::vector<std::string> args;
  const char* locale;
  std::string rootLine;  // empty: the argument is refused
};

TEST(BinaryTest, CommandLineDecidesDriveStatusAndMessages) {
  const char lower = AbsentDriveLetter();
  if (lower == 0) GTEST_SKIP() << "every /mnt/x exists";
  const std::string l(1, lower);
  const std::string u(1, static_cast<char>(lower - 32));
  const std::string drive = u + ":\\ (has 0 files)\n";
  const std::string longArgument = u + std::string(4999, 'Q');

  const std::vector<ArgumentCase> cases = {
      {"no argument", {}, "C", "\\ (has 0 files)\n"},
      {"lower-case letter", {l}, "C", l + ":\\ (has 0 files)\n"},
      {"upper-case letter", {u}, "C", drive},
      {"letter with a path", {u + ":\\SOMEDIR"}, "C", drive},
      {"letter and further arguments", {u, "1", "@", ""}, "C", drive},
      {"5,000-character argument", {longArgument}, "C", drive},
      {"digit", {"1"}, "C", ""},
      {"at sign, below A", {"@"}, "C", ""},
      {"bracket, above Z", {"["}, "C", ""},
      {"grave accent, below a", {"`"}, "C", ""},
      {"brace, above z", {"{"}, "C", ""},
      {"empty argument", {""}, "C", ""},
      {"empty argument before a letter", {"", u}, "C", ""},
      {"byte 128", {"\x80"}, "C", ""},
      {"byte E9", {"\xE9t"}, "C", ""},
      {"byte FF", {"\xFF"}, "C", ""},
      {"UTF-8 letter in a UTF-8 locale", {"\xC3\xA9"}, "C.UTF-8", ""},
  };
  TempTree cwd;
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ChildResult run = RunBinary({c.args, cwd.path(), c.locale, {}, {}});
    const std::string rest = AfterBanner(run.err);
    if (c.rootLine.empty()) {
      EXPECT_EQ(run.exitCode, 255);
      EXPECT_EQ(rest, kArgumentError);
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(rest, kNotice);
      EXPECT_EQ(run.out, c.rootLine);
    }
  }
}

// Every first byte but the letters, which the table above covers, with
// "none" after it: "/" and "." name a directory, here a missing one; no other
// byte is a drive.
TEST(BinaryTest, EveryFirstByteThatIsNoLetterIsADirectoryOrRefused) {
  TempTree cwd;
  for (int c = 1; c < 256; ++c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) continue;
    const std::string arg = std::string(1, static_cast<char>(c)) + "none";
    SCOPED_TRACE(c);
    const ChildResult run = RunBinary({{arg}, cwd.path(), "C", {}, {}});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out, "");
    const std::string said =
        c == '/' || c == '.'
            ? "Error: cannot open " + arg + ": " + std::strerror(ENOENT) + "\n"
        : c == '-' ? kArgumentError + std::string(kTryHelp)
                   : std::string(kArgumentError);
    EXPECT_EQ(AfterBanner(run.err), said);
  }
}

// Checks that the run refused the directory `arg` with the reason `error`.
void ExpectRefused(const ChildResult& got, const std::string& arg, int error) {
  std::string shown = arg;
  for (char& ch : shown) ch = ch < 0x20 ? '?' : ch;
  EXPECT_EQ(got.exitCode, 255);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(AfterBanner(got.err),
            "Error: cannot open " + shown + ": " + std::strerror(error) + "\n");
}

// A directory argument is the drive, whatever way it is named; one that
// cannot be opened as a directory ends the run with the reason.
TEST(BinaryTest, DirectoryArgumentIsTheDriveAsNamed) {
  TempTree tree;
  const std::string top = tree / "top";
  MakeDir(top);
  MakeFiles(top, 1);
  MakeDir(top + "/sub");
  MakeFiles(top + "/sub", 2);
  MakeDir(top + "/sub/deep");
  ASSERT_EQ(symlink("sub", (top + "/link").c_str()), 0);
  MakeFiles(top, 1, "plain");
  ASSERT_EQ(symlink("top", (tree / "toplink").c_str()), 0);
  MakeDir(tree / "e\x1B[2Jx");

  // The link in top counts as a file and is not entered.
  const auto listing = [](const std::string& root) {
    return root + " (has 3 files)\n\\---sub (has 2 files)\n" +
           "    \\---deep (has 0 files)\n";
  };
  struct Case {
    const char* label;
    std::string arg;
    std::string cwd;
    std::string out;  // empty: refused with `error`
    int error;
  };
  const Case cases[] = {
      {"absolute", top, tree.path(), listing(top), 0},
      {"relative", "./top", tree.path(), listing("./top"), 0},
      {"trailing slash", "./top/", tree.path(), listing("./top/"), 0},
      {"dot", ".", top, listing("."), 0},
      {"dot dot", "..", top + "/sub", listing(".."), 0},
      {"link to a directory", "./toplink", tree.path(), listing("./toplink"),
       0},
      {"control bytes", "./e\x1B[2Jx", tree.path(), "./e?[2Jx (has 0 files)\n",
       0},
      {"a file", "./top/plain0", tree.path(), "", ENOTDIR},
      {"missing", "./none/", tree.path(), "", ENOENT},
      {"missing, control bytes", "/none\x1B]0;t\x07", tree.path(), "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ChildResult got = RunBinary({{c.arg}, c.cwd, "C", {}, {}});
    if (c.out.empty()) {
      ExpectRefused(got, c.arg, c.error);
    } else {
      EXPECT_EQ(got.exitCode, 0) << got.err;
      EXPECT_EQ(AfterBanner(got.err), kNotice);
      EXPECT_EQ(got.out, c.out);
    }
  }
}

// Whether the unprivileged user may search each of `paths`; the reason
// where it may not.
std::string UnreachableByTheUnprivilegedUser(
    const std::vector<std::string>& paths) {
  const ChildResult probe = RunInChild([&paths] {
    if (!DropToUnprivilegedUser()) {
      std::perror("dropping to the unprivileged user");
      return 1;
    }
    for (const std::string& path : paths) {
      if (access(path.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "the unprivileged user cannot reach %s: %s",
                     path.c_str(), std::strerror(errno));
        return 1;
      }
    }
    return 0;
  });
  return probe.exitCode == 0 ? "" : probe.err;
}

// A directory the user may not read. Root reads every directory, so run by
// root the program runs as the unprivileged user, from a copy in a folder
// of its own: the build folder may lie where no other user can search (a
// clone in root's home).
TEST(BinaryTest, UnreadableDirectoryArgumentIsRefusedWithTheReason) {
  TempTree tree;
  MakeDir(tree / "locked");
  ASSERT_EQ(chmod((tree / "locked").c_str(), 0), 0);
  TempTree bin;
  std::string program = VELDRIX_BINARY;
  if (geteuid() == 0) {
    program = bin / "veldrix";
    std::filesystem::copy_file(VELDRIX_BINARY, program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    const std::string why =
        UnreachableByTheUnprivilegedUser({program, tree.path()});
    if (!why.empty()) GTEST_SKIP() << why;
  }
  ProgramRun run{{"./locked"}, tree.path(), "C", {}, {}};
  run.unprivileged = true;
  ExpectRefused(RunProgram(program, run), "./locked", EACCES);
}

// An IBM437 locale made with localedef in `dir`, for LOCPATH; false when
// the host has no localedef or no IBM437 character map.
bool MakeIbm437Locale(const std::string& dir) {
  const ChildResult made = RunInChild([&dir] {
    const std::string out = dir + "/en_US.IBM437";
    execlp("localedef", "localedef", "-c", "-f", "IBM437", "-i", "en_US",
           out.c_str(), static_cast<char*>(nullptr));
    std::perror("localedef");
    return 127;
  });
  if (made.exitCode != 0) {
    std::printf("localedef -f IBM437 -i en_US failed (%d): %s", made.exitCode,
                made.err.c_str());
  }
  return made.exitCode == 0;
}

// A small tree whose every line shows which connector and column it took,
// listed from the working directory in each character set a locale can
// ask for, whether the locale is installed or only named. The two names
// below the top show how each set reads bytes from 80 up: invalid UTF-8, a
// right-to-left override, and U+0085 (C2 85), whose second byte is a C1
// control in ISO-8859.
TEST(BinaryTest, ListsWorkingDirectoryInTheLocalesCharacterSet) {
  TempTree tree;
  const std::string badName = "bad\xFF\xE2\x80\xAEx";
  const std::string c1Name = "next\xC2\x85line";
  MakeDir(tree / "one");
  MakeDir(tree / "two");
  MakeFiles(tree.path(), 3);
  MakeFiles(tree / "one", 1);
  MakeDir(tree / ("one/" + badName));
  MakeFiles(tree / ("one/" + badName), 4);
  MakeDir(tree / ("two/" + c1Name));
  MakeFiles(tree / ("two/" + c1Name), 2);
  TempTree locales;
  const bool haveIbm437 = MakeIbm437Locale(locales.path());
  const std::vector<std::string> top = InReadOrder(tree.path(), {"one", "two"});

  struct Form {
    const char* column;
    const char* junction;
    const char* corner;
    const char* badName;
    const char* c1Name;
  };
  // C, POSIX and ASCII read names as UTF-8; a codeset the program does not
  // know passes them on as they are.
  const Form ascii = {kAsciiText.column, kAsciiText.junction, kAsciiText.corner,
                      "bad??x", "next?line"};
  const Form unknown = {kAsciiText.column, kAsciiText.junction,
                        kAsciiText.corner, "bad\xFF\xE2\x80\xAEx",
                        "next\xC2\x85line"};
  const Form iso = {kAsciiText.column, kAsciiText.junction, kAsciiText.corner,
                    "bad\xFF\xE2?\xAEx", "next\xC2?line"};
  const Form utf8 = {kUtf8Text.column, kUtf8Text.junction, kUtf8Text.corner,
                     "bad??x", "next?line"};
  const Form boxBytes = {kColumn, kJunction, kCorner, "bad\xFF\xE2\x80\xAEx",
                         "next\xC2\x85line"};
  struct Case {
    const char* label;
    std::string locale;  // LC_ALL; empty: unset
    std::vector<std::string> env;
    const Form& form;
  };
  const std::string locpath = "LOCPATH=" + locales.path();
  std::vector<Case> cases = {
      {"C", "C", {}, ascii},
      {"POSIX", "POSIX", {}, ascii},
      {"no locale variable", "", {}, ascii},
      {"C.UTF-8", "C.UTF-8", {}, utf8},
      {"UTF-8 locale not installed", "xx_XX.UTF-8", {}, utf8},
      {"utf8 spelt short, not installed", "xx_XX.utf8@euro", {}, utf8},
      {"LC_CTYPE before LANG", "", {"LC_CTYPE=xx_XX.UTF-8", "LANG=C"}, utf8},
      {"empty LC_ALL passes to LANG",
       "",
       {"LC_ALL=", "LANG=xx_XX.UTF-8"},
       utf8},
      {"LC_ALL before LC_CTYPE", "C", {"LC_CTYPE=xx_XX.UTF-8"}, ascii},
      {"ISO-8859 not installed", "xx_XX.ISO-8859-1", {}, iso},
      {"code page 850 not installed", "xx_XX.CP850", {}, boxBytes},
      {"no codeset, not installed", "xx_XX", {}, ascii},
      {"US-ASCII not installed", "xx_XX.US-ASCII", {}, ascii},
      {"LANG=C alone", "", {"LANG=C"}, ascii},
      {"unknown codeset, not installed", "xx_XX.KOI8-R", {}, unknown},
  };
  if (haveIbm437) {
    cases.push_back(
        {"IBM437 made by localedef", "en_US.IBM437", {locpath}, boxBytes});
  } else {
    // Debian's localedef comes with libc-bin, its character maps with the
    // `locales` package, which CI installs.
    std::printf("no IBM437 locale could be made; that form is left out\n");
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Form& f = c.form;
    std::string expected = Line("", "\\", 3);
    for (std::size_t k = 0; k < top.size(); ++k) {
      const bool last = k + 1 == top.size();
      const std::string column = last ? "    " : f.column;
      const bool one = top[k] == "one";
      expected += Line(last ? f.corner : f.junction, top[k], one ? 1 : 0);
      expected +=
          Line(column + f.corner, one ? f.badName : f.c1Name, one ? 4 : 2);
    }
    ProgramRun run{{}, tree.path(), c.locale, {}, c.env};
    const ChildResult result = RunBinary(run);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(AfterBanner(result.err), kNotice);
    EXPECT_EQ(result.out, expected);
  }
}

// A value of VELDRIX_THREADS outside 1 to 1024 is said once, on the line
// host.md gives, before the notice, cleaned like a name; the listing is the
// same as with any accepted value.
TEST(BinaryTest, UnacceptedThreadsValueWarnsOnceAndListsTheSame) {
  TempTree tree;
  for (int k = 0; k < 12; ++k) {
    MakeDir(tree / ("d" + std::to_string(k)));
    MakeDir(tree / ("d" + std::to_string(k) + "/sub"));
    MakeFiles(tree / ("d" + std::to_string(k)), k);
  }
  const ChildResult direct =
      RunBinary({{}, tree.path(), "C", {}, {"VELDRIX_THREADS=1"}});
  ASSERT_EQ(direct.exitCode, 0);
  ASSERT_EQ(AfterBanner(direct.err), kNotice);

  const std::string long7(700, '7');
  struct ValueCase {
    const char* value;
    const char* shown;  // nullptr: accepted, no warning
  };
  const ValueCase cases[] = {
      {"", nullptr},
      {"2", nullptr},
      {"1024", nullptr},
      {"x", "x"},
      {"-1", "-1"},
      {"0x10", "0x10"},
      {"99999", "99999"},
      {"0", "0"},
      {"1025", "1025"},
      {" 4", " 4"},
      {"4 ", "4 "},
      {"two words", "two words"},
      {"\x1b[2J8", "?[2J8"},
      {"a\nb", "a?b"},
      // Longer than the line is gathered in at once.
      {long7.c_str(), long7.c_str()},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    const ChildResult run =
        RunBinary({{},
                   tree.path(),
                   "C",
                   {},
                   {std::string("VELDRIX_THREADS=") + c.value}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, direct.out);
    const std::string warning =
        c.shown == nullptr
            ? std::string()
            : std::string("Warning: VELDRIX_THREADS=") + c.shown +
                  " ignored; expected a whole number from 1 to 1024\n";
    EXPECT_EQ(AfterBanner(run.err), warning + kNotice);
  }
}

// A 16 KiB stack, of which the loader and a random offset of the stack's
// start take half, lists a tree whole, read directly and read ahead, in run
// after run. The environment is empty: its strings sit on that stack too.
TEST(BinaryTest, ListsTheTreeWholeOnASixteenKibStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own frames need more stack than 16 KiB";
#endif
  if (*ProgramEmulator() != '\0') {
    GTEST_SKIP() << "the stack limit would bind the emulator, "
                 << ProgramEmulator() << ", not the program";
  }
  TempTree tree;
  for (int k = 0; k < 6; ++k) {
    const std::string dir = tree / ("dir" + std::to_string(k));
    MakeDir(dir);
    MakeFiles(dir, k);
    MakeDir(dir + "/sub");
    MakeDir(dir + "/sub/deeper");
  }
  const ChildResult whole = RunBinary({{}, tree.path(), "C", {}, {}});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  for (const char* threads : {"VELDRIX_THREADS=1", "VELDRIX_THREADS="}) {
    SCOPED_TRACE(threads);
    for (int run = 0; run < 10; ++run) {
      const ChildResult small = RunInChild([&] {
        const rlimit stack{16384, 16384};
        if (chdir(tree.path().c_str()) != 0 ||
            setrlimit(RLIMIT_STACK, &stack) != 0) {
          std::perror("chdir or setrlimit");
          return 126;
        }
        char* const argv[] = {const_cast<char*>(VELDRIX_BINARY), nullptr};
        char* const env[] = {const_cast<char*>("LC_ALL=C"),
                             const_cast<char*>(threads), nullptr};
        ExecProgram(VELDRIX_BINARY, argv, env);
        std::perror("exec");
        return 127;
      });
      ASSERT_EQ(small.exitCode, 0) << DescribeEnd(small) << " in run " << run;
      EXPECT_EQ(small.err, whole.err);
      EXPECT_TRUE(SameListing(small.out, whole.out));
    }
  }
}

}  // namespace
}  // namespace host_test
