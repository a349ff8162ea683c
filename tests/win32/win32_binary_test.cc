// The built veldrix.exe on drives mapped under wine, its listing checked
// against the plain scan and listing of the same drive read through the
// same calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/examples.h"
#include "tests/support/glyphs.h"
#include "tests/support/literal_reference.h"
#include "tests/win32/wine_fixture.h"

namespace {

using win_test::MappedDrive;
using win_test::RunProgram;
using win_test::WithCrLf;

// With standard output on a pipe the OEM code page decides. Wine takes it
// from the locale's name when the test starts (437 for en_US, which CTest
// sets unless a test asks for another), and the program inherits it.
bool OemCodePageIs437() {
  if (GetOEMCP() == 437) return true;
  ADD_FAILURE() << "these cases expect OEM code page 437, not " << GetOEMCP();
  return false;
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
       kDosAndUtilListing},
      {"deeper",
       {L"A\\A1\\A1X\\A1XQ", L"A\\A1\\A1Y", L"A\\A2", L"B\\B1\\B1P\\B1PZ",
        L"B\\B1\\B1R", L"K\\K1\\K1R\\K1RM"},
       {{L"K\\K1\\K1R\\K1RM", 1}},
       kDeeperListing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MappedDrive drive('D');
    ASSERT_TRUE(OemCodePageIs437());
    for (const std::wstring& dir : c.dirs) drive.AddDir(dir);
    for (const auto& [dir, count] : c.files) drive.AddFiles(dir, count);
    // The examples' order is the one the system lists these names in.
    const std::string expected = RenderListing(c.expected, kCp437Text);
    ASSERT_EQ(Reference("D:\\", literal::Cp437()), expected);

    const win_test::ProgramRun run = RunProgram("D:");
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
  EXPECT_EQ(expected, RenderListing("H:\\ (has 5 files)\n"
                                    "`---Hidden Dir (has 1 files)\n",
                                    kCp437Text));
  const win_test::ProgramRun run = RunProgram("h");
  EXPECT_EQ(run.exitCode, 0u);
  std::string typed = expected;
  typed[0] = 'h';  // the root line shows the letter as typed
  EXPECT_EQ(run.out, WithCrLf(typed));
}

// -a lists a hidden directory whose name begins with a period, which is
// otherwise a file, and enters it; -L cuts the tree, a directory at the last
// level still read for its files.
TEST(Win32Binary, OptionsListDotDirectoriesAndCutTheTree) {
  MappedDrive drive('Y');
  ASSERT_TRUE(OemCodePageIs437());
  drive.AddFile(L".profile");
  drive.AddDir(L".git", FILE_ATTRIBUTE_HIDDEN);
  drive.AddFiles(L".git", 4);
  drive.AddDir(L".git\\objects\\.pack\\deep");
  drive.AddFile(L".git\\objects\\.pack\\index");
  struct Case {
    const char* arguments;
    const char* listing;
  };
  const Case cases[] = {
      {"Y:", "Y:\\ (has 2 files)\n"},
      {"-L 1 Y:", "Y:\\ (has 2 files)\n"},
      {"-a Y:",
       "Y:\\ (has 1 files)\n"
       "`---.git (has 4 files)\n"
       "    `---objects (has 0 files)\n"
       "        `---.pack (has 1 files)\n"
       "            `---deep (has 0 files)\n"},
      {"-a --level=3 -- Y:",
       "Y:\\ (has 1 files)\n"
       "`---.git (has 4 files)\n"
       "    `---objects (has 0 files)\n"
       "        `---.pack (has 1 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const win_test::ProgramRun run = RunProgram(c.arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, WithCrLf(RenderListing(c.listing, kCp437Text)));
  }
  const win_test::ProgramRun bad = RunProgram("-L 0 Y:");
  EXPECT_EQ(bad.exitCode, 255u);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.ends_with(
      "\r\n\r\nError: -L needs a whole number from 1 to 1000000\r\n"))
      << bad.err;
}

// The document is UTF-8 whatever the code page, and its one line end is the
// newline alone, as on every host.
TEST(Win32Binary, JsonIsTheSameBytesAsOnEveryHost) {
  MappedDrive drive('K');
  ASSERT_TRUE(OemCodePageIs437());
  drive.AddFile(L"file");
  const std::wstring names[] = {L"caf\u00e9", L"abc\u202etxt", L"q'uote"};
  const std::string written[] = {"caf\xC3\xA9", "abc\\u202etxt", "q'uote"};
  for (const std::wstring& name : names) drive.AddDir(name);
  drive.AddFiles(names[0], 2);
  std::string expected = "{\"root\":\"K:\\\\\",\"files\":1,\"dirs\":[";
  bool first = true;
  for (const std::wstring& listed : win_test::ListOrder(drive.Path(L""))) {
    for (std::size_t k = 0; k < std::size(names); ++k) {
      if (listed != names[k]) continue;
      expected += first ? "" : ",";
      expected += "{\"name\":\"" + written[k] +
                  "\",\"files\":" + (k == 0 ? "2" : "0") + ",\"dirs\":[]}";
      first = false;
    }
  }
  expected += "]}\n";
  const win_test::ProgramRun run = RunProgram("-J K:");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.out, expected);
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
  const win_test::ProgramRun run = RunProgram("O:");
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
    const win_test::ProgramRun run = RunProgram(c.arguments);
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
  EXPECT_EQ(expected, RenderListing("L:\\ (has 3 files)\n"
                                    "`---real (has 2 files)\n"
                                    "    `---below (has 0 files)\n",
                                    kCp437Text));
  const win_test::ProgramRun run = RunProgram("L:");
  EXPECT_EQ(run.out, WithCrLf(expected));
}

TEST(Win32Binary, BackslashIsTheRootOfTheCurrentDrive) {
  MappedDrive drive('N');
  drive.AddDir(L"top\\middle\\bottom");
  drive.AddFiles(L"", 1);
  drive.AddFiles(L"top\\middle", 3);
  const std::string expected = Reference("N:\\", literal::Cp437());
  const win_test::ProgramRun run = RunProgram("", L"N:\\top\\middle\\bottom");
  EXPECT_EQ(run.exitCode, 0u);
  // The root line reads "\\" in place of "N:\\".
  const std::string current =
      expected.substr(0, 1) == "N" ? '\\' + expected.substr(3) : expected;
  EXPECT_EQ(run.out, WithCrLf(current));
}

// With both streams on one pipe the notice ends before the tree starts,
// though standard error then has a buffer of its own.
TEST(Win32Binary, NoticeComesBeforeTheTreeOnOnePipe) {
  ASSERT_TRUE(OemCodePageIs437());
  MappedDrive drive('J');
  drive.AddDir(L"DOS");
  const win_test::ProgramRun run =
      RunProgram("J:", L"", win_test::Streams::kShared);
  EXPECT_EQ(run.exitCode, 0u);
  const std::string tail = WithCrLf(
      "Please wait....now scanning disk...\n\n"
      "J:\\ (has 0 files)\n"
      "\xC0\xC4\xC4\xC4"
      "DOS (has 0 files)\n");
  ASSERT_GE(run.out.size(), tail.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

// The environment ctest gives each of these tests: without it wine has no
// UTF-8 locale to write names beyond ASCII in, and takes another OEM code
// page than the cases expect.
TEST(Win32Binary, RunsInTheEnvironmentCtestGives) {
  const char* locpath = std::getenv("LOCPATH");
  const char* lcAll = std::getenv("LC_ALL");
  ASSERT_NE(locpath, nullptr) << "LOCPATH is not set";
  EXPECT_NE(*locpath, '\0');
  ASSERT_NE(lcAll, nullptr) << "LC_ALL is not set";
  EXPECT_TRUE(std::string_view(lcAll).ends_with(".UTF-8")) << lcAll;
}

// Run once for each of several locales; the test's own OEM code page picks
// the expected form, since the program inherits that code page.
TEST(Win32Binary, OutputFollowsTheOemCodePageOfAPipe) {
  struct Case {
    unsigned codePage;
    char letter;  // runs for different code pages may overlap
    literal::Glyphs glyphs;
    // Each name as the code page shows it.
    std::vector<std::pair<std::string, std::string>> names;
  };
  const std::string cafe = "caf\xC3\xA9";
  const std::string oere = "\xC3\x98re";
  const std::string mir = "\xD0\x9C\xD0\xB8\xD1\x80";
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  const Case cases[] = {
      {437,
       'K',
       literal::Cp437(),
       {{cafe, "caf\x82"}, {oere, "?re"}, {mir, "???"}, {nihon, "?? ?"}}},
      {850,
       'E',
       literal::Cp437(),
       {{cafe, "caf\x82"}, {oere, "\x9Dre"}, {mir, "???"}, {nihon, "?? ?"}}},
      {866,
       'F',
       literal::Ascii(literal::Names::kRaw),
       {{cafe, "caf?"}, {oere, "?re"}, {mir, "\x8C\xA8\xE0"}, {nihon, "?? ?"}}},
      {932,
       'G',
       literal::Ascii(literal::Names::kRaw),
       {{cafe, "caf?"},
        {oere, "?re"},
        {mir, "\x84\x4D\x84\x79\x84\x82"},
        {nihon, "\x93\xFA\x96\x7B ?"}}},
  };
  const unsigned codePage = GetOEMCP();
  SCOPED_TRACE(codePage);
  const Case* found = nullptr;
  for (const Case& c : cases) found = c.codePage == codePage ? &c : found;
  ASSERT_NE(found, nullptr) << "no expected listing for this code page";
  const Case& c = *found;
  MappedDrive drive(c.letter);
  drive.AddDir(L"My Documents\\caf\u00e9");
  drive.AddDir(L"\u041c\u0438\u0440");
  drive.AddDir(L"\u00d8re");
  drive.AddDir(L"\u65e5\u672c \U0001F600");
  drive.AddFiles(L"My Documents", 2);
  literal::Table table = literal::StartTable(drive.root(), 1);
  literal::ScanDirectory(table, drive.root(), 0);
  ASSERT_EQ(table.entries.size(), 6u);
  for (literal::Node& node : table.entries) {
    for (const auto& [utf8, shown] : c.names) {
      if (node.name == utf8) node.name = shown;
    }
  }
  std::string expected;
  literal::PrintTree(table, -1, c.glyphs, expected);
  const win_test::ProgramRun run = RunProgram(drive.root());
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.out, WithCrLf(expected));
}

}  // namespace

// A directory named on the command line is listed as the drive, its root
// line reading the argument as given; one that cannot be opened ends the run
// with the reason. Drive letters keep their meaning.
TEST(Win32Binary, ListsTheDirectoryTheArgumentNames) {
  ASSERT_TRUE(OemCodePageIs437());
  MappedDrive drive('U');
  drive.AddFiles(L"", 1);
  drive.AddDir(L"top\\sub\\deep");
  drive.AddFiles(L"top", 1);
  drive.AddFiles(L"top\\sub", 2);
  drive.AddDir(L"caf\u00e9 \u041c\u0438\u0440");
  drive.AddFiles(L"caf\u00e9 \u041c\u0438\u0440", 3);
  drive.AddHostLink(L"link", "top");
  const win_test::MappedShare share(drive, "veldrix-u");
  const std::string top =
      " (has 1 files)\n`---sub (has 2 files)\n    `---deep (has 0 files)\n";
  const std::string sub = " (has 2 files)\n`---deep (has 0 files)\n";
  // The root holds f0 and the link, which counts as a file.
  const std::string whole =
      " (has 2 files)\n"
      "+---caf\x82 ??? (has 3 files)\n"
      "`---top (has 1 files)\n"
      "    `---sub (has 2 files)\n"
      "        `---deep (has 0 files)\n";
  const std::string scanning = "Please wait....now scanning disk...\n\n";
  const std::string notADirectory = std::strerror(ENOTDIR);
  const std::string missing = std::strerror(ENOENT);
  struct Case {
    std::string arguments;
    std::wstring directory;  // to start the program in
    DWORD status;
    std::string out;  // "|   ", "+---" and "`---" for the connectors
    std::string errTail;
  };
  const Case cases[] = {
      {"\\top", L"U:\\", 0, "\\top" + top, scanning},
      {"/top", L"U:\\top\\sub", 0, "/top" + top, scanning},
      {".", L"U:\\top", 0, "." + top, scanning},
      {"..", L"U:\\top\\sub\\deep", 0, ".." + sub, scanning},
      {".\\sub", L"U:\\top", 0, ".\\sub" + sub, scanning},
      {"\\top\\sub\\", L"U:\\", 0, "\\top\\sub\\" + sub, scanning},
      // The argument is read in UTF-16, so a name beyond the ANSI code
      // page's reaches the search; it shows in the OEM code page.
      {"\".\\caf\xC3\xA9 \xD0\x9C\xD0\xB8\xD1\x80\"", L"U:\\", 0,
       ".\\caf\x82 ??? (has 3 files)\n", scanning},
      // Followed itself, though a link below the root never is.
      {"\\link", L"U:\\", 0, "\\link" + top, scanning},
      {"\\", L"U:\\top", 0, "\\" + whole, scanning},
      {"\\\\?\\U:\\top\\sub", L"", 0, "\\\\?\\U:\\top\\sub" + sub, scanning},
      {"\\\\.\\U:\\top\\sub", L"", 0, "\\\\.\\U:\\top\\sub" + sub, scanning},
      {share.root() + "\\top", L"", 0, share.root() + "\\top" + top, scanning},
      {"\\\\?\\unc\\localhost\\veldrix-u\\top\\sub", L"", 0,
       "\\\\?\\unc\\localhost\\veldrix-u\\top\\sub" + sub, scanning},
      {".\\f0", L"U:\\", 255, "",
       "Error: cannot open .\\f0: " + notADirectory + "\n"},
      {"\\top\\none", L"U:\\", 255, "",
       "Error: cannot open \\top\\none: " + missing + "\n"},
      {"\\\\localhost\\no-such-share", L"", 255, "",
       "Error: cannot open \\\\localhost\\no-such-share: " + missing + "\n"},
      // A pattern would otherwise list what it matches.
      {"\\to*", L"U:\\", 255, "",
       "Error: cannot open \\to*: " + std::string(std::strerror(EINVAL)) +
           "\n"},
      // As before: the first character is the drive letter.
      {"u:\\top", L"", 0, "u:\\" + whole, scanning},
      {"1", L"U:\\", 255, "", "Error: Drive letter must be provided!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const win_test::ProgramRun run = RunProgram(c.arguments, c.directory);
    EXPECT_EQ(run.exitCode, c.status);
    EXPECT_EQ(run.out, WithCrLf(RenderListing(c.out, kCp437Text)));
    EXPECT_TRUE(run.err.ends_with(WithCrLf(c.errTail))) << run.err;
    if (c.status != 0) {
      EXPECT_EQ(run.err.find("Please wait"), std::string::npos) << run.err;
    }
  }
}

// Help and the version go to standard output alone, in text mode's line
// ends; "/?" is help, though it begins as a directory would.
TEST(Win32Binary, HelpAndVersionGoToStandardOutput) {
  const win_test::ProgramRun refused = RunProgram("1");
  const std::size_t banner = refused.err.find("\r\n\r\n");
  ASSERT_NE(banner, std::string::npos) << refused.err;
  const std::string version = refused.err.substr(0, banner + 2);
  for (const char* arguments : {"/?", "--help", "-h", "--version"}) {
    SCOPED_TRACE(arguments);
    const win_test::ProgramRun run = RunProgram(arguments);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.err, "");
    if (std::string_view(arguments) == "--version") {
      EXPECT_EQ(run.out, version);
      continue;
    }
    EXPECT_TRUE(
        run.out.starts_with("Usage: veldrix [OPTION]... [X | DIRECTORY]\r\n"
                            "       veldrix --help | -h | /? | --version\r\n"))
        << run.out;
    EXPECT_NE(run.out.find("  DIRECTORY  a path that begins with \\, / or ."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  -L N, --level N, --level=N\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\r\n  -a, --all  "), std::string::npos) << run.out;
    // Wherever on the drive the program starts.
    EXPECT_NE(run.out.find("  (none)     the current drive, the whole of it "
                           "from its root\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "\r\nManual: README.md, beside veldrix.exe in its ZIP package\r\n"))
        << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.find("\r\n") + 1);
  }
}

// The hints on standard error, in Windows' words; the listing and the status
// stay those of the drive, or of the refusal.
TEST(Win32Binary, HintsAtTheDirectoryAndTheHelp) {
  MappedDrive drive('I');
  drive.AddDir(L"xdocs\\sub");
  drive.AddFile(L"xfile");
  win_test::UnmapDrive('X');
  const std::string banner = RunProgram("1").err;
  const std::size_t bannerEnd = banner.find("\r\n\r\n");
  ASSERT_NE(bannerEnd, std::string::npos) << banner;
  const std::string scanning = "Please wait....now scanning disk...\n\n";
  struct Case {
    const char* arguments;
    DWORD status;
    const char* out;
    std::string afterBanner;
  };
  const Case cases[] = {
      {"xdocs", 0, "x:\\ (has 0 files)\n",
       "Note: \"xdocs\" is read as drive X; for the directory, give "
       ".\\xdocs\n" +
           scanning},
      {"Xdocs\\sub", 0, "X:\\ (has 0 files)\n",
       "Note: \"Xdocs\\sub\" is read as drive X; for the directory, give "
       ".\\Xdocs\\sub\n" +
           scanning},
      // A file of that name, or a colon, which no name here can hold.
      {"xfile", 0, "x:\\ (has 0 files)\n", scanning},
      {"x:xdocs", 0, "x:\\ (has 0 files)\n", scanning},
      {"-v", 255, "",
       "Error: Drive letter must be provided!\n"
       "Try 'veldrix /?' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const win_test::ProgramRun run = RunProgram(c.arguments, L"I:\\");
    EXPECT_EQ(run.exitCode, c.status);
    EXPECT_EQ(run.out, WithCrLf(c.out));
    EXPECT_EQ(run.err.substr(0, bannerEnd + 4),
              banner.substr(0, bannerEnd + 4));
    EXPECT_EQ(run.err.substr(bannerEnd + 4), WithCrLf(c.afterBanner));
  }
}

// A reader that has gone is a broken pipe, as on POSIX, where the C library
// would say "Invalid argument": for the tree and for the usage text.
TEST(Win32Binary, ReaderThatWentAwayIsABrokenPipe) {
  MappedDrive drive('A');
  drive.AddDir(L"DOS\\SUB");
  const std::string broken = std::strerror(EPIPE);
  ASSERT_EQ(broken, "Broken pipe");
  struct Case {
    const char* arguments;
    std::string errTail;
  };
  const Case cases[] = {
      {"A:", "Error: cannot write the directory tree: " + broken + "\n"},
      {"/?", "Error: cannot write to standard output: " + broken + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const win_test::ProgramRun run =
        RunProgram(c.arguments, L"", win_test::Streams::kOutReaderGone);
    EXPECT_EQ(run.exitCode, 255u);
    EXPECT_TRUE(run.err.ends_with(WithCrLf(c.errTail))) << run.err;
  }
}
