// The built veldrix.exe on drives mapped under wine, its listing checked
// against the plain scan and listing of the same drive read through the
// same calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/literal_reference.h"
#include "tests/win32/wine_fixture.h"

namespace {

using win_test::MappedDrive;
using win_test::RunProgram;
using win_test::WithCrLf;

// With standard output on a pipe the OEM code page decides, and wine takes
// it from the locale's name: 437 for en_US, 850 for de_DE.
const std::vector<std::string> kCodePage437 = {"LC_ALL=en_US.UTF-8"};

// `text` drawn with "|   ", "+---" and "`---", in code page 437's bytes.
std::string In437(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("|   ")) {
      out += "\xB3   ";
    } else if (rest.starts_with("+---")) {
      out += "\xC3\xC4\xC4\xC4";
    } else if (rest.starts_with("`---")) {
      out += "\xC0\xC4\xC4\xC4";
    } else {
      out += text[i];
      continue;
    }
    i += 3;
  }
  return out;
}

// The listing of `root` as the plain scan and printer give it.
std::string Reference(const std::string& root, const literal::Glyphs& glyphs) {
  literal::Table table = literal::StartTable(root, 1);
  literal::ScanDirectory(table, root, 0);
  std::string out;
  literal::PrintTree(table, -1, glyphs, out);
  return out;
}

TEST(Win32Binary, PrintsBothExamplesByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::wstring> dirs;
    std::vector<std::pair<std::wstring, int>> files;
    const char* expected;
  };
  const Case cases[] = {
      {"dos and util",
       {L"DOS\\SUB", L"UTIL"},
       {{L"", 3}, {L"DOS", 10}, {L"DOS\\SUB", 2}},
       "D:\\ (has 3 files)\n"
       "+---DOS (has 10 files)\n"
       "|   `---SUB (has 2 files)\n"
       "`---UTIL (has 0 files)\n"},
      {"deeper",
       {L"A\\A1\\A1X\\A1XQ", L"A\\A1\\A1Y", L"A\\A2", L"B\\B1\\B1P\\B1PZ",
        L"B\\B1\\B1R", L"K\\K1\\K1R\\K1RM"},
       {{L"K\\K1\\K1R\\K1RM", 1}},
       "D:\\ (has 0 files)\n"
       "+---A (has 0 files)\n"
       "|   +---A1 (has 0 files)\n"
       "|   |   +---A1X (has 0 files)\n"
       "|   |   |   `---A1XQ (has 0 files)\n"
       "|   |   `---A1Y (has 0 files)\n"
       "|   `---A2 (has 0 files)\n"
       "+---B (has 0 files)\n"
       "|   `---B1 (has 0 files)\n"
       "|       +---B1P (has 0 files)\n"
       "|       |   `---B1PZ (has 0 files)\n"
       "|       `---B1R (has 0 files)\n"
       "`---K (has 0 files)\n"
       "    `---K1 (has 0 files)\n"
       "        `---K1R (has 0 files)\n"
       "            `---K1RM (has 1 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MappedDrive drive('D');
    for (const std::wstring& dir : c.dirs) drive.AddDir(dir);
    for (const auto& [dir, count] : c.files) drive.AddFiles(dir, count);
    // The examples' order is the one the system lists these names in.
    const std::string expected = In437(c.expected);
    ASSERT_EQ(Reference("D:\\", literal::Cp437()), expected);

    const win_test::ProgramRun run = RunProgram("D:", kCodePage437);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, WithCrLf(expected));
    EXPECT_NE(run.err.find("Please wait....now scanning disk...\r\n\r\n"),
              std::string::npos)
        << run.err;
  }
}

TEST(Win32Binary, HiddenAndSystemEntriesCountAsFiles) {
  MappedDrive drive('H');
  drive.AddFile(L"plain");
  drive.AddFile(L"hidden", FILE_ATTRIBUTE_HIDDEN);
  drive.AddFile(L"system", FILE_ATTRIBUTE_SYSTEM);
  drive.AddFile(L".profile");
  // A hidden directory whose name begins with a period is a file here;
  // one without the period is listed.
  drive.AddDir(L".git");
  drive.AddFiles(L".git", 4);
  drive.AddDir(L"Hidden Dir", FILE_ATTRIBUTE_HIDDEN);
  drive.AddFile(L"Hidden Dir\\inside", FILE_ATTRIBUTE_SYSTEM);
  const std::string expected = Reference("H:\\", literal::Cp437());
  EXPECT_EQ(expected, In437("H:\\ (has 5 files)\n"
                            "`---Hidden Dir (has 1 files)\n"));
  const win_test::ProgramRun run = RunProgram("h", kCodePage437);
  EXPECT_EQ(run.exitCode, 0u);
  std::string typed = expected;
  typed[0] = 'h';  // the root line shows the letter as typed
  EXPECT_EQ(run.out, WithCrLf(typed));
}

TEST(Win32Binary, ListsPathsPastTheOldLengthLimit) {
  MappedDrive drive('O');
  std::wstring path;
  for (int level = 0; level < 20; ++level) {
    if (!path.empty()) path += L'\\';
    path += L"a directory name at level " + std::to_wstring(level);
  }
  ASSERT_GT(path.size(), 2 * MAX_PATH);
  drive.AddDir(path);
  drive.AddFiles(path, 2);
  drive.AddDir(path + L"\\last");
  const std::string expected = Reference("O:\\", literal::Cp437());
  EXPECT_NE(expected.find("last (has 0 files)\n"), std::string::npos);
  EXPECT_NE(expected.find("level 19 (has 2 files)\n"), std::string::npos);
  const win_test::ProgramRun run = RunProgram("O:", kCodePage437);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.out, WithCrLf(expected));
}

TEST(Win32Binary, EmptyDriveAndLetterWithoutDriveListTheRootAlone) {
  MappedDrive empty('V');
  win_test::UnmapDrive('W');
  struct Case {
    const char* arguments;
    const char* expected;
  };
  const Case cases[] = {
      {"V:", "V:\\ (has 0 files)\r\n"},
      {"w:\\anything", "w:\\ (has 0 files)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const win_test::ProgramRun run = RunProgram(c.arguments, kCodePage437);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, c.expected);
  }
}

TEST(Win32Binary, LinkToADirectoryIsAFileAndNotEntered) {
  MappedDrive drive('L');
  drive.AddDir(L"real\\below");
  drive.AddFiles(L"real", 2);
  drive.AddFile(L"one");
  drive.AddHostLink(L"link to real", "real");
  drive.AddHostLink(L"link to one", "one");
  const std::string expected = Reference("L:\\", literal::Cp437());
  EXPECT_EQ(expected, In437("L:\\ (has 3 files)\n"
                            "`---real (has 2 files)\n"
                            "    `---below (has 0 files)\n"));
  const win_test::ProgramRun run = RunProgram("L:", kCodePage437);
  EXPECT_EQ(run.out, WithCrLf(expected));
}

TEST(Win32Binary, BackslashIsTheRootOfTheCurrentDrive) {
  MappedDrive drive('N');
  drive.AddDir(L"top\\middle\\bottom");
  drive.AddFiles(L"", 1);
  drive.AddFiles(L"top\\middle", 3);
  const std::string expected = Reference("N:\\", literal::Cp437());
  const win_test::ProgramRun run =
      RunProgram("", kCodePage437, L"N:\\top\\middle\\bottom");
  EXPECT_EQ(run.exitCode, 0u);
  // The root line reads "\\" in place of "N:\\".
  const std::string current = expected.substr(0, 1) == "N"
                                  ? '\\' + expected.substr(3)
                                  : expected;
  EXPECT_EQ(run.out, WithCrLf(current));
}

}  // namespace
