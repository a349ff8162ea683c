// Names as they reach the screen: whatever could move the cursor, send the
// terminal a control sequence or reorder the line, in each way of reading a
// name's bytes.
#include "tree/clean_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the result from the end pointer that AppendCleanName returns, so a comparison covers
// exactly the bytes written, with no terminator expected.
std::string Clean(const std::string& name, NameMode mode) {
  // Exactly the name's size: a longer result would overrun it.
  std::vector<char> out(name.size());
  char* end = AppendCleanName(out.data(), name.data(), name.size(), mode);
  return std::string(out.data(), end);
}

TEST(CleanName, ShowsWhatCouldTakeOverTheTerminalAsQuestionMarks) {
  constexpr auto kRaw = NameMode::kRaw;
  constexpr auto kUtf8 = NameMode::kUtf8;
  constexpr auto kIso = NameMode::kIso8859;
  struct Case {
    const char* label;
    std::string name;
    NameMode mode;
    std::string expected;
  };
  // Several cases sit on the edges of a range: U+2029, U+202F, U+2065 and U+206A must survive
  // because they border the replaced ranges U+202A to U+202E and U+2066 to U+2069. The literal for
  // "cut short inside" is split because a hex escape takes every hex digit that follows, so an "A"
  // directly after \x82 would join it.
  const Case cases[] = {
      {"line feed", "a\nb", kRaw, "a?b"},
      {"escape", "\x1b[31mred", kUtf8, "?[31mred"},
      {"delete", "del\x7f", kIso, "del?"},
      {"format text", "%s%n", kUtf8, "%s%n"},
      {"U+0085 in UTF-8", "c1\xC2\x85x", kUtf8, "c1?x"},
      {"C2 85 as bytes", "c1\xC2\x85x", kRaw, "c1\xC2\x85x"},
      {"C2 85 in ISO-8859", "c1\xC2\x85x", kIso, "c1\xC2?x"},
      {"ISO-8859 letters", "\xE9t\xE9 \xA0\xFF", kIso, "\xE9t\xE9 \xA0\xFF"},
      {"ISO-8859 C1 edges", "\x80\x9F\x7F\xA0", kIso, "???\xA0"},
      {"raw high bytes", "\x80\x9F\xFF", kRaw, "\x80\x9F\xFF"},
      {"no-break space", "\xC2\xA0nbsp", kUtf8, "\xC2\xA0nbsp"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", kUtf8,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone byte FF", "bad\xFFutf8", kUtf8, "bad?utf8"},
      {"cut short at the end", "\xC2", kUtf8, "?"},
      {"cut short inside",
       "\xE2\x82"
       "A",
       kUtf8, "??A"},
      {"lone continuation", "\x80\xBF", kUtf8, "??"},
      {"overlong slash", "\xC0\xAF", kUtf8, "??"},
      {"overlong three bytes", "\xE0\x80\xAF", kUtf8, "???"},
      {"surrogate", "\xED\xA0\x80", kUtf8, "???"},
      {"last before surrogates", "\xED\x9F\xBF", kUtf8, "\xED\x9F\xBF"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", kUtf8, "\xF4\x8F\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kUtf8, "????"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", kUtf8, "?????"},
      {"right-to-left override", "abc\xE2\x80\xAEtxt.exe", kUtf8,
       "abc?txt.exe"},
      {"embeddings and overrides",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", kUtf8, "????"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", kUtf8,
       "????"},
      {"neighbours of the controls",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", kUtf8,
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"override as raw bytes", "\xE2\x80\xAE", kRaw, "\xE2\x80\xAE"},
  };
  for (const Case& c : cases) {
    // The label identifies the failing case, since the names themselves hold unprintable bytes.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Clean(c.name, c.mode), c.expected);
  }
}

}  // namespace
