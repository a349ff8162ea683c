/*
 * Tests the translation between search patterns ending in \*.* and host directories. ParsePattern
 * splits a pattern into a root and the names below it, and the helper here reads those names back
 * through PathName so that they can be compared as a list. Several tests parse into a HostPath
 * that already holds an earlier result, since the names two patterns share are kept, and a refused
 * pattern must leave the held path usable. The remaining checks cover the way back, from a host
 * directory or name to the program's form, where slash and backslash trade places.
 */
#include "platform/posix/host_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds one string per entry of ends, so the list's length is the path's depth and a pattern
// naming only a root gives an empty list.
std::vector<std::string> Names(const HostPath& path) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < path.ends.size(); ++k) {
    names.emplace_back(PathName(path, k));
  }
  return names;
}

TEST(HostPath, TurnsSearchPatternsIntoHostDirectories) {
  struct Case {
    const char* pattern;
    bool valid;
    // "." when the pattern has neither a drive nor a host path in front; a drive letter of either
    // case gives the lower-case directory under /mnt.
    const char* root;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"\\*.*", true, ".", {}},
      {"D:\\*.*", true, "/mnt/d", {}},
      {"d:\\DOS\\SUB\\*.*", true, "/mnt/d", {"DOS", "SUB"}},
      {"\\a b\\%s\\*.*", true, ".", {"a b", "%s"}},
      {"\\x/y\\*.*", true, ".", {"x/y"}},
      // A directory named on the command line: the host path in front.
      {"\\\\usr\\share\\\\*.*", true, "/usr/share", {}},
      {"\\\\usr\\\\doc\\*.*", true, "/usr", {"doc"}},
      {"\\\\\\*.*", true, "/", {}},
      {"\\\\\\a\\*.*", true, "/", {"a"}},
      {"\\\\x/y\\\\*.*", true, "/x\\y", {}},
      {"\\\\usr\\share\\*.*", false, "", {}},
      {"\\\\usr\\..\\\\*.*", false, "", {}},
      {"\\\\*.*", false, "", {}},
      {"\\..\\*.*", false, "", {}},
      {"\\.\\*.*", false, "", {}},
      {"\\a\\\\*.*", false, "", {}},
      {"\\a*.*", false, "", {}},
      {"\\a\\", false, "", {}},
      {"1:\\*.*", false, "", {}},
      {"DOS\\*.*", false, "", {}},
      {"", false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    HostPath path;
    ASSERT_EQ(ParsePattern(c.pattern, path), c.valid);
    // A refused pattern is checked for its refusal alone; the empty root and names in its row are
    // only fillers.
    if (!c.valid) continue;
    EXPECT_EQ(path.root, c.root);
    EXPECT_EQ(Names(path), c.names);
  }
}

TEST(HostPath, DirectoryRootPathNamesItsHostDirectoryBack) {
  struct Case {
    const char* host;
    const char* program;  // DirectoryRootPath's form
    const char* root;     // what a pattern below it parses to
  };
  const Case cases[] = {
      {"/usr/share", "\\\\usr\\share\\\\", "/usr/share"},
      {"/", "\\\\\\", "/"},
      {"/a\\b/c", "\\\\a/b\\c\\\\", "/a\\b/c"},
      {"/mnt/x", "\\\\mnt\\x\\\\", "/mnt/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string program = DirectoryRootPath(c.host);
    EXPECT_EQ(program, c.program);
    HostPath path;
    ASSERT_TRUE(ParsePattern(program + "sub\\*.*", path));
    EXPECT_EQ(path.root, c.root);
    EXPECT_EQ(Names(path), std::vector<std::string>{"sub"});
  }
}

// A path parsed after another keeps the names the two share, and must come
// out exactly as if parsed alone.
TEST(HostPath, ParsesEachPatternAsIfAloneAfterAnother) {
  // The order matters, as each pattern meets what the last accepted one left: bb after b tests a
  // partial name match, and \\x\\y\*.* before \\x\y\\*.* moves y from the names into the root.
  const char* const patterns[] = {
      "\\a\\bb\\c\\*.*",
      "\\a\\bb\\c\\d\\*.*",
      "\\a\\bb\\ce\\*.*",
      "\\a\\b\\*.*",
      "\\a\\bb\\c\\..\\*.*",
      "\\a\\bb\\*.*",
      "D:\\a\\bb\\*.*",
      "d:\\a\\*.*",
      "e:\\a\\bb\\*.*",
      "\\a\\bb\\c\\*.*",
      "\\*.*",
      "\\x\\y\\z\\w\\*.*",
      "\\x\\*.*",
      "\\x\\y\\z\\w\\v\\*.*",
      "\\x\\y\\\\*.*",
      "\\x\\y\\z\\*.*",
      "\\\\x\\\\y\\*.*",
      "\\\\x\\y\\\\*.*",
      "\\\\x\\\\y\\z\\*.*",
      "\\x\\y\\*.*",
  };
  HostPath walked;
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    HostPath alone;
    const bool valid = ParsePattern(pattern, alone);
    ASSERT_EQ(ParsePattern(pattern, walked), valid);
    if (!valid) continue;
    EXPECT_EQ(walked.root, alone.root);
    EXPECT_EQ(Names(walked), Names(alone));
    // Equal names could still hide leftovers of a longer earlier path, so the whole text is
    // compared too.
    EXPECT_EQ(walked.text, alone.text);
  }
}

// The walk's cursor keeps its levels in step with the names, so a pattern
// refused part-way must leave them as they were, whatever it shared.
TEST(HostPath, RefusedPatternLeavesThePathAsItWas) {
  HostPath path;
  ASSERT_TRUE(ParsePattern("d:\\a\\bb\\c\\*.*", path));
  const HostPath before = path;
  for (const char* refused :
       {"d:\\a\\bb\\x\\..\\*.*", "d:\\a\\y\\\\*.*", "\\a\\bb\\.\\*.*",
        "d:\\a\\bb\\c\\d*.*", "e:\\a\\..\\*.*", "d:\\a\\bb\\c\\"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(ParsePattern(refused, path));
    EXPECT_EQ(path.root, before.root);
    EXPECT_EQ(path.text, before.text);
    EXPECT_EQ(path.ends, before.ends);
    // The count is reset on refusal although the three names themselves stay.
    EXPECT_EQ(path.kept, 0u);
  }
  // The names that survived the refusals can still be shared: a, bb and c are kept and only e is
  // new.
  ASSERT_TRUE(ParsePattern("d:\\a\\bb\\c\\e\\*.*", path));
  EXPECT_EQ(path.kept, 3u);
  EXPECT_EQ(Names(path), (std::vector<std::string>{"a", "bb", "c", "e"}));
}

// A pattern after another keeps the leading names the two share, whole
// names only, however many that is.
TEST(HostPath, KeepsTheLeadingNamesAPatternSharesWithTheLast) {
  struct Case {
    const char* pattern;
    std::size_t kept;
  };
  // Each row follows \ab\c\de\f\g. With \ab\c\dee the count is 2, because de is only the start of
  // dee, and with \x\c\de\f\g it is 0, because sharing stops at the first difference.
  const Case cases[] = {
      {"\\ab\\c\\de\\f\\g\\*.*", 5},
      {"\\ab\\c\\de\\f\\g\\h\\*.*", 5},
      {"\\ab\\c\\de\\f\\x\\*.*", 4},
      {"\\ab\\c\\de\\f\\*.*", 4},
      {"\\ab\\c\\de\\x\\*.*", 3},
      {"\\ab\\c\\dx\\*.*", 2},
      {"\\ab\\c\\dee\\*.*", 2},
      {"\\ab\\*.*", 1},
      {"\\a\\*.*", 0},
      {"\\*.*", 0},
      {"\\x\\c\\de\\f\\g\\*.*", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A fresh path for each row keeps one row's result from affecting the next.
    HostPath path;
    ASSERT_TRUE(ParsePattern("\\ab\\c\\de\\f\\g\\*.*", path));
    ASSERT_TRUE(ParsePattern(c.pattern, path));
    EXPECT_EQ(path.kept, c.kept);
  }
}

TEST(HostPath, CarriesBackslashesInNamesAsSlashes) {
  std::string name;
  // The length 4 covers a, b and both backslashes, the trailing one included.
  ProgramName("a\\b\\", 4, name);
  EXPECT_EQ(name, "a/b/");
  std::string scratch;
  EXPECT_STREQ(HostName(name, scratch), "a\\b\\");
  EXPECT_STREQ(HostName("plain", scratch), "plain");
  EXPECT_TRUE(IsProgramFormOf("a/b/", "a\\b\\"));
  EXPECT_TRUE(IsProgramFormOf("plain", "plain"));
  EXPECT_FALSE(IsProgramFormOf("a/b", "a/c"));
  // A name that is merely the beginning of the other does not match.
  EXPECT_FALSE(IsProgramFormOf("ab", "abc"));
}

}  // namespace
