// The built program's -J on a real tree of hostile names: the document
// parses, is the same bytes in every locale, and has the structure and the
// counts of the listing of the same tree with the same options.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"
#include "tree/clean_name.h"

namespace {

// Names a listing must not show as they are, a host name holding a
// backslash, and a dot-directory with something in it.
void MakeHostileTree(const TempTree& tree) {
  MakeFile(tree / "file");
  MakeFile(tree / ".dotfile");
  MakeDir(tree / "plain");
  MakeFiles(tree / "plain", 2);
  MakeDir(tree / "plain/deep");
  MakeDir(tree / "plain/deep/deeper");
  for (const char* name :
       {"q\"uote", "back\\slash", "tab\tnew\nline", "esc\x1b[31m", "bad\xFF",
        "over\xC0\xAF", "sur\xED\xA0\x80", "cut\xE2\x82", "bidi\xE2\x80\xAEtxt",
        "c1\xC2\x9B", "caf\xC3\xA9"}) {
    MakeDir(tree / name);
  }
  MakeFile(tree / "q\"uote/inside");
  MakeDir(tree / ".dot");
  MakeFiles(tree / ".dot", 3);
  MakeDir(tree / ".dot/in");
  MakeDir(tree / ".dot/in/below");
  MakeDir(tree / ".dot/.deeper");
  MakeDir(tree / "mnt");
}

// The listing the document stands for, drawn with the C locale's ASCII
// connectors and the names cleaned as it cleans them.
std::string ListingOfDocument(const std::vector<JsonDir>& dirs) {
  std::vector<std::size_t> lastChild(dirs.size(), 0);
  for (std::size_t k = 1; k < dirs.size(); ++k) lastChild[dirs[k].parent] = k;
  std::vector<std::string> columns = {""};
  std::string out;
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    const JsonDir& dir = dirs[k];
    std::string name = dir.name;
    // In the program's own names a host's backslash is '/'.
    if (k > 0) {
      for (char& c : name) c = c == '\\' ? '/' : c;
    }
    std::string clean(name.size(), '\0');
    clean.resize(AppendCleanName(clean.data(), name.data(), name.size(),
                                 NameMode::kUtf8) -
                 clean.data());
    std::string prefix;
    if (k > 0) {
      const bool last = lastChild[dir.parent] == k;
      columns.resize(dir.level);
      prefix = columns.back() + (last ? "\\---" : "+---");
      columns.push_back(columns.back() + (last ? "    " : "|   "));
    }
    out += prefix + clean + " (has " + std::to_string(dir.files) + " files)\n";
  }
  return out;
}

ProgramRun RunOf(const std::string& directory, std::vector<std::string> args,
                 const std::string& locale) {
  ProgramRun run;
  run.directory = directory;
  run.args = std::move(args);
  run.locale = locale;
  return run;
}

// Parses a run's document and reads its tree, or fails the test.
std::vector<JsonDir> TreeOf(const std::string& text) {
  const JsonParse parsed = ParseJson(text);
  EXPECT_TRUE(parsed.ok) << parsed.error << "\n" << text;
  EXPECT_FALSE(parsed.spaced);
  EXPECT_EQ(parsed.trailing, 1u);
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  std::vector<JsonDir> dirs;
  std::string error;
  EXPECT_TRUE(ReadJsonTree(parsed.value, dirs, error)) << error;
  return dirs;
}

TEST(JsonBinaryTest, DocumentMatchesTheListingInEveryLocaleAndOption) {
  TempTree tree;
  MakeHostileTree(tree);
  const struct {
    std::vector<std::string> options;
    bool all;     // dot-directories listed
    int deepest;  // the deepest level in the document
  } cases[] = {{{}, false, 3},
               {{"-a"}, true, 3},
               {{"-L", "1"}, false, 1},
               {{"-a", "-L", "1"}, true, 1},
               {{"--all", "--level=2"}, true, 2}};
  for (const auto& c : cases) {
    const std::vector<std::string>& options = c.options;
    std::string label;
    for (const std::string& option : options) label += option + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> listingArgs = options;
    listingArgs.emplace_back(".");
    std::vector<std::string> jsonArgs = options;
    jsonArgs.emplace_back("-J");
    jsonArgs.emplace_back(".");
    const ChildResult listing =
        RunProgram(VELDRIX_BINARY, RunOf(tree.path(), listingArgs, "C"));
    ASSERT_EQ(DescribeEnd(listing), "exit 0") << listing.err;
    std::string document;
    for (const char* locale : {"C", "C.UTF-8"}) {
      SCOPED_TRACE(locale);
      const ChildResult json =
          RunProgram(VELDRIX_BINARY, RunOf(tree.path(), jsonArgs, locale));
      ASSERT_EQ(DescribeEnd(json), "exit 0") << json.err;
      EXPECT_EQ(json.err, listing.err);
      if (document.empty()) document = json.out;
      EXPECT_EQ(json.out, document);
    }
    const std::vector<JsonDir> dirs = TreeOf(document);
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs[0].shown, ".");
    EXPECT_EQ(ListingOfDocument(dirs), listing.out);

    // What the options decide, seen in the document itself.
    int deepest = 0;
    bool dotDirectory = false;
    for (const JsonDir& dir : dirs) {
      deepest = std::max(deepest, dir.level);
      dotDirectory = dotDirectory || (dir.level > 0 && dir.name[0] == '.');
      if (dir.name == "sur\xED\xA0\x80" || dir.name == "bad\xFF") {
        EXPECT_TRUE(dir.raw) << dir.name;
      }
      if (dir.name == "back\\slash" || dir.name == "caf\xC3\xA9") {
        EXPECT_FALSE(dir.raw) << dir.name;
        EXPECT_EQ(dir.shown, dir.name);
      }
    }
    EXPECT_EQ(dotDirectory, c.all);
    EXPECT_EQ(deepest, c.deepest);
  }
  // The escapes themselves, as the document writes them.
  const ChildResult json =
      RunProgram(VELDRIX_BINARY, RunOf(tree.path(), {"-J", "."}, "C.UTF-8"));
  for (const char* written :
       {"\"name\":\"q\\\"uote\",\"files\":1", "\"name\":\"back\\\\slash\"",
        "\"name\":\"tab\\u0009new\\u000aline\"", "\"name\":\"esc\\u001b[31m\"",
        "\"name\":\"bidi\\u202etxt\"", "\"name\":\"c1\\u009b\"",
        "\"name\":\"bad\xEF\xBF\xBD\",\"raw\":\"626164ff\"",
        "\"name\":\"cut\xEF\xBF\xBD\xEF\xBF\xBD\",\"raw\":\"637574e282\""}) {
    EXPECT_NE(json.out.find(written), std::string::npos) << written;
  }
}

// The mount point of another file system: listed with 0 files and no
// directories, as in the listing, and not entered.
TEST(JsonBinaryTest, MountPointHasNoFilesAndNoDirectories) {
  TempTree tree;
  MakeHostileTree(tree);
  const std::string mnt = tree / "mnt";
  const ExecArguments exec(VELDRIX_BINARY,
                           RunOf(tree.path(), {"-a", "-J"}, "C"));
  const ChildResult run = RunInChild([&] {
    if (!EnterPrivateMountNamespace()) return kChildSkipped;
    if (mount("veldrix-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
      std::perror("mount tmpfs");
      return kChildSkipped;
    }
    std::fclose(std::fopen((mnt + "/file").c_str(), "w"));
    if (mkdir((mnt + "/inside").c_str(), 0755) != 0 ||
        chdir(tree.path().c_str()) != 0) {
      std::perror("setting up the mount");
      return 126;
    }
    ExecProgram(VELDRIX_BINARY, exec.argv.data(), exec.envp.data());
    std::perror("exec");
    return 127;
  });
  if (run.exitCode == kChildSkipped) GTEST_SKIP() << run.err;
  ASSERT_EQ(DescribeEnd(run), "exit 0") << run.err;
  const std::vector<JsonDir> dirs = TreeOf(run.out);
  bool found = false;
  for (const JsonDir& dir : dirs) {
    if (dir.name != "mnt") continue;
    found = true;
    EXPECT_EQ(dir.files, 0);
  }
  EXPECT_TRUE(found);
  EXPECT_NE(run.out.find("{\"name\":\"mnt\",\"files\":0,\"dirs\":[]}"),
            std::string::npos);
  EXPECT_EQ(run.out.find("inside"), std::string::npos);
}

}  // namespace
