#include "app/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/arguments.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "tests/fake/fake_volume.h"
#include "tests/support/capture.h"
#include "tests/support/glyphs.h"
#include "tests/support/json_value.h"

namespace {

// What one run leaves behind, copied out of the memory streams so that it outlives them.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// The arguments come by value because the program name is inserted in front, which must not alter
// the caller's case table. The volume is taken by reference so that the caller can inspect its
// records after the run.
Result RunWith(FakeVolume& volume, std::vector<const char*> args) {
  // putenv, which keeps the string, is the call both hosts have.
  static char cLocale[] = "LC_ALL=C";
  putenv(cLocale);
  args.insert(args.begin(), "veldrix");
  // Stays mounted until the function returns, so the whole of Run sees this volume.
  ScopedVolume mounted(volume);
  MemoryStream out;
  MemoryStream err;
  const int status =
      Run(static_cast<int>(args.size()), args.data(), out.file(), err.file());
  return Result{status, out.text(), err.text()};
}

// The connectors of the C locale's listing: ASCII on POSIX; on Windows,
// which takes no locale, those of the OEM code page.
const GlyphText& HostText() {
  // IBM437 and IBM850 share one set of connectors, and a charset not named here falls back to
  // ASCII.
  const std::string_view charset = HostOutputCharset();
  if (charset == "UTF-8") return kUtf8Text;
  if (charset == "IBM437" || charset == "IBM850") return kCp437Text;
  return kAsciiText;
}

// The blank line at its end belongs to the text: the tests append the next expected message
// directly to it.
constexpr char kNotice[] =
    "Copyright (c) the VELDRIX authors.\n"
    "Free software under the MIT License; see LICENSE.\n\n";

TEST(Run, ListsTheDriveTheArgumentNames) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* pattern;
    const char* rootLine;
  };
  const Case cases[] = {
      {"no argument", {}, "\\*.*", "\\ (has 1 files)\n"},
      {"lower case", {"d"}, "d:\\*.*", "d:\\ (has 1 files)\n"},
      {"upper case", {"D"}, "D:\\*.*", "D:\\ (has 1 files)\n"},
      {"a path", {"D:\\SOMEDIR"}, "D:\\*.*", "D:\\ (has 1 files)\n"},
      {"more arguments", {"z", "y", "1"}, "z:\\*.*", "z:\\ (has 1 files)\n"},
      {"options ended", {"--"}, "\\*.*", "\\ (has 1 files)\n"},
      {"options first",
       {"-a", "-L", "3", "--", "d"},
       "d:\\*.*",
       "d:\\ (has 1 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolume volume;
    volume.AddFile("\\F");
    const Result result = RunWith(volume, c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.rootLine);
    ASSERT_FALSE(volume.patterns.empty());
    EXPECT_EQ(volume.patterns.front(), c.pattern);
    const std::string tail =
        std::string(kNotice) + "Please wait....now scanning disk...\n\n";
    ASSERT_GE(result.err.size(), tail.size());
    EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
    EXPECT_EQ(result.err.rfind("VELDRIX (v 0.02 of ", 0), 0u);
  }
}

// One that begins as an option would is told where the usage text is.
TEST(Run, RefusesAFirstCharacterThatIsNotALetter) {
  const std::string tryHelp = "Try 'veldrix " +
                              std::string(kHostArgumentForms.helpWord) +
                              "' for more information.\n";
  for (const char* arg : {"1", "@", "[", "`", "{", "", "\xC4", "\xE4", "\xFF",
                          "-", "-x", "--foo", "-L2", "-aJ", "~/x", "?"}) {
    SCOPED_TRACE(arg);
    FakeVolume volume;
    const Result result = RunWith(volume, {arg});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(volume.patterns.empty());
    const std::string tail = std::string(kNotice) +
                             "Error: Drive letter must be provided!\n" +
                             (arg[0] == '-' ? tryHelp : "");
    ASSERT_GE(result.err.size(), tail.size());
    EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
  }
}

// A drive argument that names a directory here gets a note after the
// banner; the listing and the status are the drive's, as without it.
TEST(Run, DriveArgumentThatNamesADirectoryHereGetsANote) {
  const std::string here(kHostArgumentForms.here);
  struct Case {
    const char* arg;
    const char* note;  // what follows "Note: ", or nullptr for none
  };
  const Case cases[] = {
      {"docs", "\"docs\" is read as drive D; for the directory, give %docs"},
      {"Docs/sub",
       "\"Docs/sub\" is read as drive D; for the directory, give %Docs/sub"},
      {"d:docs",
       "\"d:docs\" is read as drive D; for the directory, give %d:docs"},
      {"do\x1B[2J",
       "\"do?[2J\" is read as drive D; for the directory, give %do?[2J"},
      // A letter alone, or a drive's own forms, are the drive whatever
      // holds that name.
      {"d", nullptr},
      {"D:", nullptr},
      {"D:\\docs", nullptr},
      // A file, or nothing, of that name.
      {"dfile", nullptr},
      {"dnone", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    FakeVolume volume;
    volume.AddFile("\\F");
    for (const char* dir : {"\\docs", "\\Docs\\sub", "\\d:docs", "\\do\x1B[2J",
                            "\\d", "\\D:", "\\D:\\docs"}) {
      volume.AddDir(dir);
    }
    volume.AddFile("\\dfile");
    FakeVolume plain;
    plain.AddFile("\\F");
    const Result drive = RunWith(plain, {c.arg});
    const Result result = RunWith(volume, {c.arg});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.status, drive.status);
    ASSERT_FALSE(volume.patterns.empty());
    EXPECT_EQ(volume.patterns.front(), plain.patterns.front());
    const std::size_t banner = result.err.find(kNotice) + sizeof kNotice - 1;
    ASSERT_NE(result.err.find(kNotice), std::string::npos) << result.err;
    std::string note;
    if (c.note != nullptr) {
      note = std::string("Note: ") + c.note + "\n";
      note.replace(note.find('%'), 1, here);
    }
    EXPECT_EQ(result.err.substr(banner),
              note + "Please wait....now scanning disk...\n\n");
  }
}

TEST(Run, TitleLineCarriesVersionAndBuildDate) {
  FakeVolume volume;
  const Result result = RunWith(volume, {});
  // Adding 1 keeps the newline. Without a newline, npos + 1 wraps to 0 and the title is empty,
  // which fails the size check.
  const std::string title = result.err.substr(0, result.err.find('\n') + 1);
  // "Mmm dd yyyy": eleven characters between "of " and "):".
  EXPECT_EQ(
      title.size(),
      std::string("VELDRIX (v 0.02 of Dec 22 2026): View Disk Tree Structure\n")
          .size());
  // The prefix fills positions 0 to 18 and the eleven-character date 19 to 29, so the fixed text
  // resumes at 30. The date itself is not compared because it changes with each build.
  EXPECT_EQ(title.substr(0, 19), "VELDRIX (v 0.02 of ");
  EXPECT_EQ(title.substr(30), "): View Disk Tree Structure\n");
}

TEST(Run, AsksForHandlesByTheMachineMode) {
  for (std::uint8_t mode : {0, 1}) {
    FakeVolume volume;
    volume.machineMode = mode;
    // Yields three directories, the root, A and B, and so three searches and three requested
    // handles.
    volume.AddDir("\\A\\B");
    RunWith(volume, {"c"});
    ASSERT_EQ(volume.requestedHandles.size(), 3u);
    for (HDIR handle : volume.requestedHandles) {
      // Mode 1 asks for a new handle for each search; mode 0 asks for the shared system handle
      // every time.
      EXPECT_EQ(handle, mode == 1 ? kNewHandle : kSystemHandle);
    }
  }
}

// VELDRIX_THREADS is read by the run alone, and what it read reaches the
// search once, before the first pattern: the number, or for a value not
// accepted the host's own choice, said once as a warning.
TEST(Run, HandsTheSearchItsThreadsSettingBeforeTheScan) {
  // putenv keeps the strings; an empty value reads as unset on both hosts.
  static char eight[] = "VELDRIX_THREADS=8";
  static char one[] = "VELDRIX_THREADS=1";
  static char word[] = "VELDRIX_THREADS=many";
  static char empty[] = "VELDRIX_THREADS=";
  struct Case {
    char* assignment;
    int threads;
    bool ignored;
  };
  const Case cases[] = {
      {eight, 8, false}, {one, 1, false}, {word, 0, true}, {empty, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignment);
    putenv(c.assignment);
    FakeVolume volume;
    volume.AddDir("\\A");
    const Result result = RunWith(volume, {"c"});
    putenv(empty);
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(volume.threadsHanded.size(), 1u);
    EXPECT_EQ(volume.threadsHanded[0].patternsBefore, 0u);
    EXPECT_EQ(volume.threadsHanded[0].setting.threads, c.threads);
    EXPECT_EQ(volume.threadsHanded[0].setting.ignored, c.ignored);
    EXPECT_EQ(result.err.find("Warning: VELDRIX_THREADS=many ignored") !=
                  std::string::npos,
              c.ignored);
  }
}

// -L and -a reach the search once, before the first pattern, so that a host
// reading ahead reads what the scan lists, and the scan lists that.
TEST(Run, HandsTheSearchAndTheScanTheLevelsAndDotDirectories) {
  struct Case {
    std::vector<const char*> args;
    std::int32_t levels;
    bool all;
    const char* listing;
  };
  const Case cases[] = {
      {{"d"},
       0,
       false,
       "d:\\ (has 0 files)\n`---A (has 0 files)\n    `---B (has 1 files)\n"},
      {{"-L", "1", "d"}, 1, false, "d:\\ (has 0 files)\n`---A (has 0 files)\n"},
      {{"-a", "d"},
       0,
       true,
       "d:\\ (has 0 files)\n+---A (has 0 files)\n|   `---B (has 1 files)\n"
       "`---.H (has 1 files)\n    `---.I (has 0 files)\n"},
      {{"--all", "--level=1", "--", "d"},
       1,
       true,
       "d:\\ (has 0 files)\n+---A (has 0 files)\n`---.H (has 1 files)\n"},
  };
  for (const Case& c : cases) {
    FakeVolume volume;
    volume.AddFile("\\A\\B\\F");
    volume.AddFile("\\.H\\F");
    volume.AddDir("\\.H\\.I");
    const Result result = RunWith(volume, c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, RenderListing(c.listing, HostText()));
    ASSERT_EQ(volume.descentsHanded.size(), 1u);
    EXPECT_EQ(volume.descentsHanded[0].patternsBefore, 0u);
    EXPECT_EQ(volume.descentsHanded[0].setting.levels, c.levels);
    EXPECT_EQ(volume.descentsHanded[0].setting.all, c.all);
  }
}

// A directory that the descriptor limit leaves unreachable, at the top or
// deep down: one line naming the reason, status 255, and no listing at all,
// never a short one.
TEST(Run, UnreachableForWantOfDescriptorsEndsWithTheReasonAndNoListing) {
  // The root fails on the first search; \A\B fails after other directories have been read, when a
  // partial listing could already exist.
  for (const char* failing : {"\\", "\\A\\B"}) {
    SCOPED_TRACE(failing);
    FakeVolume volume;
    volume.AddDir("\\A\\B\\C");
    volume.AddFile("\\A\\F");
    volume.AddDir("\\Z");
    volume.FailListing(failing, kErrorTooManyOpenFiles);
    const Result result = RunWith(volume, {});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    const std::string ending =
        std::string("scanning disk...\n\nError: cannot open directories: ") +
        std::strerror(EMFILE) + "\n";
    EXPECT_TRUE(result.err.ends_with(ending)) << result.err;
    // Searches opened before the failure must be closed on this way out too.
    EXPECT_EQ(volume.openSearches, 0);
  }
}

TEST(Run, JsonWritesTheDocumentInsteadOfTheListing) {
  FakeVolume volume;
  volume.AddFile("\\F");
  volume.AddFile("\\DOS\\SUB\\A");
  volume.AddDir("\\A/B");  // a host name that held a backslash
  const Result plain = RunWith(volume, {"d:"});
  for (const char* option : {"-J", "--json"}) {
    SCOPED_TRACE(option);
    const Result json = RunWith(volume, {option, "d:"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, plain.err);
    EXPECT_EQ(json.out,
              "{\"root\":\"d:\\\\\",\"files\":1,\"dirs\":["
              "{\"name\":\"DOS\",\"files\":0,\"dirs\":["
              "{\"name\":\"SUB\",\"files\":1,\"dirs\":[]}]},"
              "{\"name\":\"A\\\\B\",\"files\":0,\"dirs\":[]}]}\n");
  }
}

// Part of the document may be out when the scan cannot go on: it is left
// unclosed, so that no reader takes it for the whole tree.
TEST(Run, JsonCutShortByTheDescriptorLimitStaysUnclosed) {
  FakeVolume volume;
  for (int k = 0; k < 4000; ++k) volume.AddDir("\\W" + std::to_string(k));
  volume.AddDir("\\Z\\Y");
  const Result whole = RunWith(volume, {"-J"});
  ASSERT_EQ(whole.status, 0);
  ASSERT_TRUE(ParseJson(whole.out).ok);
  volume.FailListing("\\Z\\Y", kErrorTooManyOpenFiles);
  const Result cut = RunWith(volume, {"-J"});
  EXPECT_EQ(cut.status, 255);
  EXPECT_FALSE(cut.out.empty());
  EXPECT_LT(cut.out.size(), whole.out.size());
  EXPECT_EQ(whole.out.substr(0, cut.out.size()), cut.out);
  EXPECT_FALSE(ParseJson(cut.out).ok);
  EXPECT_TRUE(cut.err.ends_with(
      std::string("scanning disk...\n\nError: cannot open directories: ") +
      std::strerror(EMFILE) + "\n"))
      << cut.err;
}

// Each host's forms; the arguments they leave alone read as a drive letter.
constexpr ArgumentForms kPosixForms = {"/.", false, "", "", "", "", "", ""};
constexpr ArgumentForms kWindowsForms = {"\\/.", true, "", "", "", "", "", ""};

TEST(Arguments, EveryFirstByteUnderEachHostsForms) {
  for (const ArgumentForms& forms : {kPosixForms, kWindowsForms}) {
    SCOPED_TRACE(forms.directoryStarts);
    for (int c = 0; c < 256; ++c) {
      // A byte after the first must change nothing.
      const char arg[3] = {static_cast<char>(c), c == 0 ? '\0' : 'x', '\0'};
      const char* argv[] = {"veldrix", arg};
      const Arguments read = ReadArguments(2, argv, forms);
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      // slashQuestionIsHelp serves here to tell the Windows forms from the POSIX ones, as only the
      // former accept a backslash.
      const bool directory =
          c == '/' || c == '.' || (c == '\\' && forms.slashQuestionIsHelp);
      const Request want = letter      ? Request::kDrive
                           : directory ? Request::kDirectory
                                       : Request::kNoLetter;
      EXPECT_EQ(read.request, want) << c;
      // Compares addresses, not text: the result points at the caller's own string.
      EXPECT_EQ(read.argument, arg);
      if (letter) {
        EXPECT_EQ(read.rootPath, std::string({arg[0], ':', '\\'})) << c;
      }
    }
  }
}

TEST(Arguments, HelpAndVersionAreWholeWords) {
  struct Case {
    const char* arg;
    Request posix;
    Request windows;
  };
  const Case cases[] = {
      {"--help", Request::kHelp, Request::kHelp},
      {"-h", Request::kHelp, Request::kHelp},
      {"--version", Request::kVersion, Request::kVersion},
      {"/?", Request::kDirectory, Request::kHelp},
      {"/?x", Request::kDirectory, Request::kDirectory},
      {"--helpx", Request::kNoLetter, Request::kNoLetter},
      {"-hx", Request::kNoLetter, Request::kNoLetter},
      {"-H", Request::kNoLetter, Request::kNoLetter},
      {"--versio", Request::kNoLetter, Request::kNoLetter},
      {"-", Request::kNoLetter, Request::kNoLetter},
      {"-?", Request::kNoLetter, Request::kNoLetter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // The trailing --help must not affect any row, which shows that later words are ignored even
    // when the first is no valid request.
    const char* argv[] = {"veldrix", c.arg, "--help"};
    EXPECT_EQ(ReadArguments(3, argv, kPosixForms).request, c.posix);
    EXPECT_EQ(ReadArguments(3, argv, kWindowsForms).request, c.windows);
  }
  // Only the first argument counts.
  const char* later[] = {"veldrix", "d", "--help"};
  EXPECT_EQ(ReadArguments(3, later, kPosixForms).request, Request::kDrive);
}

// Options come first, each a word of its own, and "--" ends them; the first
// word that is none is the argument, read as without options.
TEST(Arguments, OptionsComeBeforeTheArgument) {
  struct Case {
    std::vector<const char*> words;
    Request request;
    int argument;  // the word that is the argument, 0 for none
    std::int32_t levels = 0;
    bool all = false;
    bool json = false;
  };
  const Case cases[] = {
      {{"--"}, Request::kDrive, 0},
      {{"--", "d"}, Request::kDrive, 2},
      {{"--", "-a"}, Request::kNoLetter, 2},
      {{"--", "--"}, Request::kNoLetter, 2},
      {{"--", "--help"}, Request::kNoLetter, 2},
      {{"-a"}, Request::kDrive, 0, 0, true},
      {{"--all", "d"}, Request::kDrive, 2, 0, true},
      {{"-J", "./DOS"}, Request::kDirectory, 2, 0, false, true},
      {{"--json", "-a", "--", "d"}, Request::kDrive, 4, 0, true, true},
      {{"-L", "2", "d"}, Request::kDrive, 3, 2},
      {{"--level", "1"}, Request::kDrive, 0, 1},
      {{"--level=2", "-a", "x"}, Request::kDrive, 3, 2, true},
      {{"-L", "1000000"}, Request::kDrive, 0, 1000000},
      {{"-L", "007"}, Request::kDrive, 0, 7},
      {{"-L", "3", "--level=1"}, Request::kDrive, 0, 1},
      // After the argument nothing is an option.
      {{"d", "-a", "-L", "0"}, Request::kDrive, 1},
      // A word that begins with '-' and is no option is the argument.
      {{"-a", "-x", "d"}, Request::kNoLetter, 2, 0, true},
      {{"-L2"}, Request::kNoLetter, 1},
      {{"-aJ"}, Request::kNoLetter, 1},
      {{"--level"}, Request::kBadLevel, 0},
      {{"-L"}, Request::kBadLevel, 0},
      {{"-a", "-L", "d"}, Request::kBadLevel, 0, 0, true},
      {{"-L", "-a"}, Request::kBadLevel, 0},
      {{"-a", "--help"}, Request::kHelp, 0, 0, true},
      {{"-L", "2", "--version", "d"}, Request::kVersion, 0, 2},
      {{"-L", "x", "--help"}, Request::kBadLevel, 0},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = c.words;
    argv.insert(argv.begin(), "veldrix");
    std::string trace;
    for (const char* word : c.words) trace += std::string(word) + " ";
    SCOPED_TRACE(trace);
    const Arguments read =
        ReadArguments(static_cast<int>(argv.size()), argv.data(), kPosixForms);
    EXPECT_EQ(read.request, c.request);
    EXPECT_EQ(read.argument, c.argument == 0 ? nullptr : argv[c.argument]);
    if (c.request == Request::kDrive) {
      const std::string want =
          c.argument == 0 ? "\\" : std::string(1, argv[c.argument][0]) + ":\\";
      EXPECT_EQ(read.rootPath, want);
    }
    if (c.request != Request::kBadLevel) {
      EXPECT_EQ(read.levels, c.levels);
    }
    EXPECT_EQ(read.all, c.all);
    EXPECT_EQ(read.json, c.json);
  }
  // "/?" is help after options too, where the host says so.
  const char* help[] = {"veldrix", "-a", "/?"};
  EXPECT_EQ(ReadArguments(3, help, kWindowsForms).request, Request::kHelp);
  EXPECT_EQ(ReadArguments(3, help, kPosixForms).request, Request::kDirectory);
}

// Only a whole number from 1 to 1000000, in each of the option's forms.
TEST(Arguments, LevelTakesAWholeNumberFromOneToAMillion) {
  for (const char* number :
       {"0", "1000001", "-1", "+2", " 2", "2 ", "2x", "x", "", "0x10",
        "4294967298", "99999999999999999999"}) {
    SCOPED_TRACE(number);
    const std::string joined = std::string("--level=") + number;
    const char* separate[] = {"veldrix", "-L", number, "d"};
    const char* attached[] = {"veldrix", joined.c_str(), "d"};
    EXPECT_EQ(ReadArguments(4, separate, kPosixForms).request,
              Request::kBadLevel);
    EXPECT_EQ(ReadArguments(3, attached, kPosixForms).request,
              Request::kBadLevel);
  }
}

TEST(Arguments, ADriveTakesOnlyTheFirstCharacterAndNoneIsTheCurrentDrive) {
  // The root path must stay three characters long, however long the argument is.
  std::string longArgument(5000, 'q');
  const char* argv[] = {"veldrix", longArgument.c_str()};
  Arguments read = ReadArguments(2, argv, kHostArgumentForms);
  ASSERT_EQ(read.request, Request::kDrive);
  EXPECT_STREQ(read.rootPath, "q:\\");
  const char* none[] = {"veldrix"};
  read = ReadArguments(1, none, kHostArgumentForms);
  ASSERT_EQ(read.request, Request::kDrive);
  EXPECT_STREQ(read.rootPath, "\\");
  EXPECT_EQ(read.argument, nullptr);
}

TEST(Run, HelpAndVersionGoToStandardOutputAlone) {
  FakeVolume volume;
  const Result listed = RunWith(volume, {});
  const std::string version = listed.err.substr(0, listed.err.find("\n\n") + 1);
  for (const char* arg : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(arg);
    FakeVolume none;
    const Result result = RunWith(none, {arg});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(none.patterns.empty());
    if (arg[2] == 'v') {
      EXPECT_EQ(result.out, version);
      continue;
    }
    EXPECT_EQ(
        result.out.rfind("Usage: veldrix [OPTION]... [X | DIRECTORY]\n", 0),
        0u);
    for (std::string_view said :
         {std::string_view("\"veldrix src\" means drive S"),
          std::string_view("-- ends them"),
          std::string_view("-L N, --level N, --level=N"),
          std::string_view("1 to 1000000"), std::string_view("-a, --all"),
          std::string_view("VELDRIX_THREADS"), std::string_view("255"),
          kHostArgumentForms.noArgumentMeaning, kHostArgumentForms.driveMeaning,
          kHostArgumentForms.directoryMeaning, kHostArgumentForms.manual}) {
      EXPECT_NE(result.out.find(said), std::string::npos) << said;
    }
    EXPECT_TRUE(result.out.ends_with("\n"));
  }
}

// A directory argument is the drive: its subtree alone, under a root line
// that reads the argument as given.
TEST(Run, ListsTheDirectoryTheArgumentNames) {
  struct Case {
    const char* arg;
    const char* pattern;
    const char* listing;
  };
  // The search pattern drops a leading dot and a trailing slash, while the root line keeps the
  // argument as typed: /DOS/ searches \DOS\*.* but prints as /DOS/. At the root, both . and ..
  // lead to the root itself.
  const Case cases[] = {
      {"./DOS", "\\DOS\\*.*", "./DOS (has 1 files)\n`---SUB (has 2 files)\n"},
      {"/DOS/", "\\DOS\\*.*", "/DOS/ (has 1 files)\n`---SUB (has 2 files)\n"},
      {"/DOS/SUB", "\\DOS\\SUB\\*.*", "/DOS/SUB (has 2 files)\n"},
      {".", "\\*.*",
       ". (has 0 files)\n`---DOS (has 1 files)\n    `---SUB (has 2 "
       "files)\n"},
      {"..", "\\*.*",
       ".. (has 0 files)\n`---DOS (has 1 files)\n    `---SUB (has 2 "
       "files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    FakeVolume volume;
    // F lies in DOS, G and H in SUB, so the counts are 1 and 2, and 0 for the root. A directory
    // counts its direct files, not those further down.
    volume.AddFile("\\DOS\\F");
    volume.AddFile("\\DOS\\SUB\\G");
    volume.AddFile("\\DOS\\SUB\\H");
    const Result result = RunWith(volume, {c.arg});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, RenderListing(c.listing, HostText()));
    ASSERT_FALSE(volume.patterns.empty());
    EXPECT_EQ(volume.patterns.front(), c.pattern);
    EXPECT_TRUE(result.err.ends_with(std::string(kNotice) +
                                     "Please wait....now scanning disk...\n\n"))
        << result.err;
  }
}

// A bad -L: one line after the banner, no scan and nothing on standard
// output, whatever the argument after it.
TEST(Run, BadLevelEndsAfterTheBanner) {
  for (std::vector<const char*> args :
       {std::vector<const char*>{"-L", "0", "d"},
        {"--level=x"},
        {"-L"},
        {"-a", "--level", "1000001", "1"}}) {
    FakeVolume volume;
    volume.AddDir("\\A");
    const Result result = RunWith(volume, args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(volume.patterns.empty());
    const std::string tail =
        std::string(kNotice) +
        "Error: -L needs a whole number from 1 to 1000000\n";
    EXPECT_TRUE(result.err.ends_with(tail)) << result.err;
    EXPECT_EQ(result.err.find('\n') + 1 + tail.size(), result.err.size());
  }
}

// Where the drive-letter error would come, and nothing else after the
// banner; the name cleaned as the listing would show it.
TEST(Run, DirectoryThatCannotBeOpenedEndsWithItsReason) {
  // The last argument holds an escape and a newline, which must come out as /a?[2J? so that a name
  // cannot drive the terminal or split the message.
  for (const char* arg : {"/NONE", "./DOS/NONE/", "/a\x1B[2J\n"}) {
    SCOPED_TRACE(arg);
    FakeVolume volume;
    volume.AddDir("\\DOS");
    const Result result = RunWith(volume, {arg});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    // The directory is found to be missing before any search is made.
    EXPECT_TRUE(volume.patterns.empty());
    std::string shown(arg);
    for (char& c : shown) c = c < 0x20 ? '?' : c;
    const std::string tail = std::string(kNotice) + "Error: cannot open " +
                             shown + ": " + std::strerror(ENOENT) + "\n";
    EXPECT_TRUE(result.err.ends_with(tail)) << result.err;
    // The title line and the tail together make up the entire error output, so nothing stands
    // between them and no scanning message appears.
    EXPECT_EQ(result.err.find('\n') + 1 + tail.size(), result.err.size());
  }
}

}  // namespace
