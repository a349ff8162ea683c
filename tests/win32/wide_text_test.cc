/*
 * Converts names between UTF-16 and UTF-8 and back, and checks that nothing is lost, even for
 * names that are not valid UTF-16. An unpaired surrogate travels as a three-byte sequence, and
 * AppendWide returns false for bytes that no wide name could have produced.
 */
#include "platform/win32/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const std::wstring& wide) {
  std::string out;
  AppendNarrow(wide.c_str(), out);
  return out;
}

TEST(WideText, NamesTravelBothWaysUnchanged) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string narrow;
  };
  // D83D alone becomes ED A0 BD, but followed by DE00 it is one character, F0 9F 98 80. In the
  // reverse order the two do not pair, so each keeps its own three bytes.
  const Case cases[] = {
      {"ASCII", L"DOS", "DOS"},
      {"Latin", L"caf\u00e9", "caf\xC3\xA9"},
      {"Cyrillic", L"\u041c\u0438\u0440", "\xD0\x9C\xD0\xB8\xD1\x80"},
      {"box and space", L"a \u2502b",
       "a \xE2\x94\x82"
       "b"},
      {"outside the BMP", L"\U0001F600", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", std::wstring(1, wchar_t(0xD83D)) + L"x",
       "\xED\xA0\xBDx"},
      {"unpaired low surrogate", std::wstring(1, wchar_t(0xDE00)),
       "\xED\xB8\x80"},
      {"low before high", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)},
       "\xED\xB8\x80\xED\xA0\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Narrow(c.wide), c.narrow);
    std::wstring back;
    ASSERT_TRUE(AppendWide(c.narrow, back));
    EXPECT_EQ(back, c.wide);
  }
}

TEST(WideText, RejectsWhatNoNameCanBecome) {
  // The last entry would decode to D83D DE00, the same wide name as F0 9F 98 80. Accepting it
  // would let two narrow names mean one file.
  const char* const cases[] = {
      "\x80",              // continuation byte alone
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xC3",              // cut short
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
      // A pair that UTF-16 would have joined, written as two halves.
      "\xED\xA0\xBD\xED\xB8\x80",
  };
  for (const char* text : cases) {
    // PrintToString escapes bytes that could not be shown in the trace as they are.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    std::wstring out;
    EXPECT_FALSE(AppendWide(text, out));
  }
}

}  // namespace
