/*
 * Checks how a UTF-8 search pattern and the root of the current drive become one wide path in the
 * long form. Two tables hold the patterns to accept, with their results, and those to refuse; a
 * third test builds a path too long for a table. The tests pass plain strings and make no drives
 * or directories.
 */
#include "platform/win32/win_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The root's final backslash and the pattern's first become one: "\DOS\SUB\*.*" on "D:\" gives
// "\\?\D:\DOS\SUB\*". A final "*.*" is shortened to "*", and a pattern without one keeps its end
// as it is.
TEST(LongSearchPath, TurnsEveryPatternIntoALongPath) {
  struct Case {
    const char* name;
    const char* pattern;
    std::wstring currentRoot;
    std::wstring expected;
  };
  const Case cases[] = {
      {"current drive root", "\\*.*", L"C:\\", L"\\\\?\\C:\\*"},
      {"current drive below the root", "\\DOS\\SUB\\*.*", L"D:\\",
       L"\\\\?\\D:\\DOS\\SUB\\*"},
      {"current directory on a share", "\\DOS\\*.*", L"\\\\srv\\share\\",
       L"\\\\?\\UNC\\srv\\share\\DOS\\*"},
      {"current root already long", "\\*.*", L"\\\\?\\E:\\", L"\\\\?\\E:\\*"},
      {"drive letter as typed", "d:\\*.*", L"", L"\\\\?\\d:\\*"},
      {"named drive", "X:\\A B\\caf\xC3\xA9\\*.*", L"C:\\",
       L"\\\\?\\X:\\A B\\caf\u00e9\\*"},
      // Names a short path would trim or refuse are kept as the system gave
      // them.
      {"trailing dot and device name", "X:\\dots.\\con\\*.*", L"",
       L"\\\\?\\X:\\dots.\\con\\*"},
      // Two backslashes are never the current drive's root.
      {"share", "\\\\srv\\share\\DOS\\*.*", L"C:\\",
       L"\\\\?\\UNC\\srv\\share\\DOS\\*"},
      {"share without a current root", "\\\\srv\\share\\*.*", L"",
       L"\\\\?\\UNC\\srv\\share\\*"},
      {"long path kept", "\\\\?\\X:\\DOS\\*.*", L"C:\\", L"\\\\?\\X:\\DOS\\*"},
      {"long share kept", "\\\\?\\unc\\srv\\share\\*.*", L"C:\\",
       L"\\\\?\\unc\\srv\\share\\*"},
      {"device path in long form", "\\\\.\\X:\\DOS\\*.*", L"C:\\",
       L"\\\\?\\X:\\DOS\\*"},
      {"share without the pattern", "\\\\srv\\share\\", L"",
       L"\\\\?\\UNC\\srv\\share\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring out;
    // A refusal ends the test at that row, as `out` would then hold nothing to compare; a wrong
    // path lets the later rows run.
    ASSERT_TRUE(LongSearchPath(c.pattern, c.currentRoot, out));
    EXPECT_EQ(out, c.expected);
  }
}

// The pattern has 3 + 100 * 10 + 3 = 1006 characters, well past the 260 of MAX_PATH.
TEST(LongSearchPath, PathsPastTheOldLimitStayWhole) {
  std::string pattern = "X:\\";
  std::wstring expected = L"\\\\?\\X:\\";
  for (int i = 0; i < 100; ++i) {
    pattern += "directory\\";
    expected += L"directory\\";
  }
  pattern += "*.*";
  expected += L"*";
  std::wstring out;
  ASSERT_TRUE(LongSearchPath(pattern, L"", out));
  EXPECT_EQ(out, expected);
}

// The root is used only for a pattern that starts with a single backslash, so "DOS\*.*" is refused
// although a root is given. The byte FF occurs nowhere in UTF-8.
TEST(LongSearchPath, RefusesWhatIsNoDrivePath) {
  struct Case {
    const char* name;
    const char* pattern;
    std::wstring currentRoot;
  };
  const Case cases[] = {
      {"relative", "DOS\\*.*", L"C:\\"},
      {"digit for a letter", "1:\\*.*", L"C:\\"},
      {"no current root", "\\*.*", L""},
      {"not UTF-8", "X:\\\xFF\\*.*", L""},
      {"two backslashes alone", "\\\\", L"C:\\"},
      {"share without a server", "\\\\\\share\\*.*", L"C:\\"},
      {"not UTF-8 on a share", "\\\\srv\\\xFF\\*.*", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring out;
    EXPECT_FALSE(LongSearchPath(c.pattern, c.currentRoot, out));
  }
}

}  // namespace
