// The console queries on a real console: run in a terminal, where wine gives
// the program a console whose code page can be changed.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

namespace {

TEST(Win32Console, OutputFollowsTheConsoleCodePage) {
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
      << "standard output must be a console";
  const UINT original = GetConsoleOutputCP();
  struct Case {
    UINT codePage;
    const char* charset;
    bool converted;
  };
  const Case cases[] = {
      {65001, "UTF-8", false},  {437, "IBM437", true},   {850, "IBM850", true},
      {1252, "US-ASCII", true}, {866, "US-ASCII", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    ASSERT_TRUE(SetConsoleOutputCP(c.codePage));
    EXPECT_EQ(HostOutputCharset(), c.charset);
    const NameConversion conversion = HostNameConversion();
    EXPECT_EQ(conversion.convert != nullptr, c.converted);
    if (c.converted) {
      EXPECT_EQ(conversion.codePage, c.codePage);
    }
  }
  SetConsoleOutputCP(original);
}

TEST(Win32Console, OnlyAConsoleIsATerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(IsTerminal(file));
  std::fclose(file);
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode));
  // A console counts once it takes escape sequences, as every console of
  // Windows 10 and later does.
  const bool takesEscapes =
      SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE),
                     mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), mode);
  EXPECT_EQ(IsTerminal(stderr), takesEscapes != 0);
}

// run_in_terminal.sh makes the terminal 57 columns wide; a file has no width.
TEST(Win32Console, WidthIsTheConsoleWindows) {
  EXPECT_EQ(TerminalColumns(stderr), 57);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(TerminalColumns(file), kUnknownTerminalColumns);
  std::fclose(file);
}

}  // namespace
