/*
 * Checks the translation between the program's backslash paths and host paths, first for whole
 * search patterns and then for single names, where a slash stands for a host backslash.
 */
#include "platform/posix/host_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HostPath, TurnsSearchPatternsIntoHostDirectories) {
  struct Case {
    const char* pattern;
    bool valid;
    const char* root;
    std::vector<std::string> names;
  };
  // The closing \*.* is required and yields no name: d:\DOS\SUB\*.* gives root /mnt/d with DOS and
  // SUB. Without a drive the root is ".".
  const Case cases[] = {
      {"\\*.*", true, ".", {}},
      {"D:\\*.*", true, "/mnt/d", {}},
      {"d:\\DOS\\SUB\\*.*", true, "/mnt/d", {"DOS", "SUB"}},
      {"\\a b\\%s\\*.*", true, ".", {"a b", "%s"}},
      {"\\x/y\\*.*", true, ".", {"x/y"}},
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
    // For a refused pattern only the return value is checked, not what path holds.
    if (!c.valid) continue;
    EXPECT_EQ(path.root, c.root);
    EXPECT_EQ(std::vector<std::string>(path.names.begin(), path.names.end()),
              c.names);
  }
}

TEST(HostPath, CarriesBackslashesInNamesAsSlashes) {
  std::string name;
  // The length 4 covers both backslashes, including the trailing one.
  ProgramName("a\\b\\", 4, name);
  EXPECT_EQ(name, "a/b/");
  std::string scratch;
  EXPECT_STREQ(HostName(name, scratch), "a\\b\\");
  EXPECT_STREQ(HostName("plain", scratch), "plain");
}

}  // namespace
