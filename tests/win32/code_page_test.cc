/*
 * Follows a Windows code page from its choice to the bytes printed: which page applies, which
 * character set name stands for it, and how UTF-8 names become its bytes. Page numbers are passed
 * in as arguments, so no case depends on the console the test runs in. The last test joins the
 * steps, attaching the page's conversion to the glyphs of its character set before PrintTree
 * writes the table.
 */
#include "platform/win32/code_page.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "tree/character_sets.h"
#include "tree/dir_table.h"
#include "tree/tree_printer.h"

namespace {

TEST(CodePage, ConsoleCodePageWinsOnlyForAConsole) {
  struct Case {
    const char* name;
    bool console;
    unsigned consoleCodePage;
    unsigned oem;
    unsigned expected;
  };
  // The console's page counts only when output is a console and the page is not 0. A pipe takes
  // OEM page 437 even beside a 65001 console, and a console reporting 0 falls back to OEM page
  // 866.
  const Case cases[] = {
      {"UTF-8 console", true, 65001, 437, 65001},
      {"chcp 850 console", true, 850, 437, 850},
      {"Windows-1252 console", true, 1252, 850, 1252},
      {"pipe or file", false, 65001, 437, 437},
      {"console that reports none", true, 0, 866, 866},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutputCodePage(c.console, c.consoleCodePage, c.oem), c.expected);
  }
}

TEST(CodePage, ThreeFormsOfOutput) {
  EXPECT_EQ(CharsetOfCodePage(65001), "UTF-8");
  EXPECT_EQ(CharsetOfCodePage(437), "IBM437");
  EXPECT_EQ(CharsetOfCodePage(850), "IBM850");
  // Pages other than the three above draw the tree in ASCII, whatever line characters they may
  // have themselves.
  for (unsigned other : {1252u, 866u, 852u, 737u, 932u, 20127u, 54936u}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(CharsetOfCodePage(other), "US-ASCII");
  }
  // A name the table of character sets lacks would fall back in silence.
  for (unsigned codePage : {65001u, 437u, 850u, 1252u}) {
    SCOPED_TRACE(codePage);
    // Addresses are compared, not contents, so an entry that looks just like the fallback still
    // counts as found. This relies on CharacterSetGlyphs returning references to stored entries.
    EXPECT_NE(&CharacterSetGlyphs(CharsetOfCodePage(codePage)),
              &CharacterSetGlyphs(""));
  }
}

// A null convert function means the name is already in the right bytes, as for UTF-8.
std::string Converted(unsigned codePage, const std::string& name) {
  const NameConversion conversion = ConversionForCodePage(codePage);
  if (conversion.convert == nullptr) return name;
  // The buffer is as long as the UTF-8 name, so a conversion may shrink a name but never lengthen
  // it. The euro sign goes from three bytes to one in 1252.
  std::string out(name.size(), '\0');
  const char* end =
      conversion.convert(out.data(), name.data(), name.size(), codePage);
  // The function returns the end of what it wrote, and the unused rest is cut off.
  out.resize(end - out.data());
  return out;
}

TEST(CodePage, NamesTakeTheCodePagesOwnBytesOrAQuestionMark) {
  struct Case {
    const char* name;
    unsigned codePage;
    std::string utf8;
    std::string expected;
  };
  const Case cases[] = {
      {"ASCII and spaces", 437, "My Documents", "My Documents"},
      {"e acute in 437", 437, "caf\xC3\xA9", "caf\x82"},
      {"e acute in 850", 850, "caf\xC3\xA9", "caf\x82"},
      {"O stroke only in 850", 850, "\xC3\x98", "\x9D"},
      {"O stroke not in 437", 437, "\xC3\x98", "?"},
      {"Cyrillic in 437", 437, "\xD0\x9C\xD0\xB8\xD1\x80", "???"},
      {"Cyrillic in 866", 866, "\xD0\x9C\xD0\xB8\xD1\x80", "\x8C\xA8\xE0"},
      {"e acute in 1252", 1252, "caf\xC3\xA9", "caf\xE9"},
      {"euro in 1252", 1252, "\xE2\x82\xAC", "\x80"},
      // A look-alike is never used: the fullwidth backslash is not '\'.
      {"fullwidth backslash in 1252", 1252,
       "a\xEF\xBC\xBC"
       "b",
       "a?b"},
      {"A macron in 437", 437, "\xC4\x80", "?"},
      {"one mark for a character outside the BMP", 437, "x\xF0\x9F\x98\x80y",
       "x?y"},
      {"two bytes a character in 932", 932, "\xE6\x97\xA5\xE6\x9C\xAC",
       "\x93\xFA\x96\x7B"},
      {"UTF-8 as it is", 65001, "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // GB18030 could need more bytes than the name has: ASCII only.
      {"GB18030", 54936, "caf\xC3\xA9 \xE6\x97\xA5", "caf? ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Converted(c.codePage, c.utf8), c.expected);
  }
}

// What PrintTree writes, read back from a temporary file.
std::string Print(const NodeTable& table, const TreeGlyphs& glyphs) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  // ASSERT cannot be used in a function that returns a string, so a missing file is reported above
  // and left here.
  if (file == nullptr) return std::string();
  EXPECT_EQ(PrintTree(table, file, glyphs), 0);
  // A stream that was just written must be repositioned before it is read.
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t got;
       (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, got);
  }
  std::fclose(file);
  return text;
}

// The order matters because cleaning reads the name as UTF-8. The bytes 8C A8 E0, Cyrillic in 866,
// are not valid UTF-8 and would be marked if conversion came first.
TEST(CodePage, PrinterCleansNamesThenConvertsThem) {
  NodeTable table;
  ASSERT_TRUE(AppendNode(table, "D:\\", 0, -1));
  // A control byte, a bidirectional override and a byte that is no UTF-8
  // are marked before the name is converted.
  ASSERT_TRUE(AppendNode(table, "caf\xC3\xA9\x01\xE2\x80\xAE\xFF", 1, 0));
  ASSERT_TRUE(AppendNode(table, "\xD0\x9C\xD0\xB8\xD1\x80", 1, 0));
  struct Case {
    const char* name;
    unsigned codePage;
    std::string expected;
  };
  // The first name ends in three marks, one each for the control byte, the three-byte override and
  // the stray FF. Page 866 shows four because it has no e acute either.
  const Case cases[] = {
      {"437", 437,
       "D:\\ (has 0 files)\n"
       "\xC3\xC4\xC4\xC4"
       "caf\x82???"
       " (has 0 files)\n"
       "\xC0\xC4\xC4\xC4???"
       " (has 0 files)\n"},
      {"866", 866,
       "D:\\ (has 0 files)\n"
       "+---caf???? (has 0 files)\n"
       "\\---\x8C\xA8\xE0 (has 0 files)\n"},
      {"65001", 65001,
       "D:\\ (has 0 files)\n"
       "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
       "caf\xC3\xA9???"
       " (has 0 files)\n"
       "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
       "\xD0\x9C\xD0\xB8\xD1\x80 (has 0 files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This is a copy, so setting the conversion leaves the shared entry unchanged for the cases
    // that follow.
    TreeGlyphs glyphs = CharacterSetGlyphs(CharsetOfCodePage(c.codePage));
    glyphs.conversion = ConversionForCodePage(c.codePage);
    EXPECT_EQ(Print(table, glyphs), c.expected);
  }
}

}  // namespace
