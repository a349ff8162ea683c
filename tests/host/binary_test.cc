// The built program as a subprocess: command line, banner, messages, exit
// status and the listing of its working directory. Running out of memory is
// in tests/faults/memory_limit_test.cc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

constexpr char kNotice[] = "Please wait....now scanning disk...\n\n";
constexpr char kArgumentError[] = "Error: Drive letter must be provided!\n";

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

// A small tree whose every line shows which connector and column it took,
// listed from the working directory: one with code page 437 bytes in the C
// locale, one with box-drawing characters in a UTF-8 locale. The name with
// U+0085 is a control character only when the output is UTF-8.
TEST(BinaryTest, ListsWorkingDirectoryInTheLocalesCharacterSet) {
  TempTree tree;
  const std::string c1Name = "next\xC2\x85line";
  MakeDir(tree / "one");
  MakeDir(tree / "two");
  MakeFiles(tree.path(), 3);
  MakeFiles(tree / "one", 1);
  MakeDir(tree / "one/sub");
  MakeFiles(tree / "one/sub", 4);
  MakeDir(tree / ("two/" + c1Name));
  MakeFiles(tree / ("two/" + c1Name), 2);
  const std::vector<std::string> top = InReadOrder(tree.path(), {"one", "two"});
  const auto child = [&](const std::string& dir, bool utf8) {
    if (dir == "one") return Shown{"sub", 4};
    return Shown{utf8 ? "next?line" : c1Name, 2};
  };

  struct Encoding {
    const char* locale;
    bool utf8;
    const char* column;
    const char* blank;
    const char* junction;
    const char* corner;
  };
  const Encoding encodings[] = {
      {"C", false, kColumn, kBlank, kJunction, kCorner},
      {"C.UTF-8", true, kUtf8Text.column, kUtf8Text.blank, kUtf8Text.junction,
       kUtf8Text.corner},
  };
  for (const Encoding& e : encodings) {
    SCOPED_TRACE(e.locale);
    const Shown first = child(top[0], e.utf8);
    const Shown last = child(top[1], e.utf8);
    const std::string expected =
        Line("", "\\", 3) + Line(e.junction, top[0], top[0] == "one" ? 1 : 0) +
        Line(std::string(e.column) + e.corner, first.name, first.files) +
        Line(e.corner, top[1], top[1] == "one" ? 1 : 0) +
        Line(std::string(e.blank) + e.corner, last.name, last.files);

    const ChildResult run = RunBinary({{}, tree.path(), e.locale, {}, {}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(AfterBanner(run.err), kNotice);
    EXPECT_EQ(run.out, expected);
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

  struct ValueCase {
    const char* value;
    const char* shown;  // nullptr: accepted, no warning
  };
  const ValueCase cases[] = {
      {"", nullptr},         {"2", nullptr},        {"1024", nullptr},
      {"x", "x"},            {"-1", "-1"},          {"0x10", "0x10"},
      {"99999", "99999"},    {"0", "0"},            {"1025", "1025"},
      {" 4", " 4"},          {"4 ", "4 "},          {"two words", "two words"},
      {"\x1b[2J8", "?[2J8"}, {"a\nb", "a?b"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    const ChildResult run = RunBinary(
        {{}, tree.path(), "C", {}, {std::string("VELDRIX_THREADS=") + c.value}});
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

}  // namespace
}  // namespace host_test
