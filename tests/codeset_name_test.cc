// The character set named by a codeset or a locale name, as the output
// takes it when the locale is installed and when it is not.
#include "platform/posix/codeset_name.h"

#include <gtest/gtest.h>

namespace {

TEST(CodesetName, NamesItsCharacterSetWithoutRegardToCaseOrHyphens) {
  struct Case {
    const char* codeset;
    OutputCharset charset;
  };
  const Case cases[] = {
      {"UTF-8", OutputCharset::kUtf8},
      {"utf8", OutputCharset::kUtf8},
      {"Utf-8", OutputCharset::kUtf8},
      {"u-t-f-8", OutputCharset::kUtf8},
      {"IBM437", OutputCharset::kBoxBytes},
      {"ibm-850", OutputCharset::kBoxBytes},
      {"CP437", OutputCharset::kBoxBytes},
      {"cp850", OutputCharset::kBoxBytes},
      {"437", OutputCharset::kBoxBytes},
      {"csPC8CodePage437", OutputCharset::kBoxBytes},
      {"ISO-8859-1", OutputCharset::kIso8859},
      {"ISO-8859-15", OutputCharset::kIso8859},
      {"iso88592", OutputCharset::kIso8859},
      {"ANSI_X3.4-1968", OutputCharset::kAscii},
      {"ansi_x3.41968", OutputCharset::kAscii},
      {"ASCII", OutputCharset::kAscii},
      {"US-ASCII", OutputCharset::kAscii},
      {"us-ascii", OutputCharset::kAscii},
      {"", OutputCharset::kAscii},
      {"-", OutputCharset::kAscii},
      {"ASCII8", OutputCharset::kUnknown},
      {"ANSI_X3.4", OutputCharset::kUnknown},
      {"UTF-16", OutputCharset::kUnknown},
      {"utf", OutputCharset::kUnknown},
      {"utf8x", OutputCharset::kUnknown},
      {"IBM4370", OutputCharset::kUnknown},
      {"CP1252", OutputCharset::kUnknown},
      {"ISO", OutputCharset::kUnknown},
      {"KOI8-R", OutputCharset::kUnknown},
      {"EUC-JP", OutputCharset::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetOfCodeset(c.codeset), c.charset) << c.codeset;
  }
}

TEST(CodesetName, TakesTheCodesetFromTheLocaleNamedFirst) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* codeset;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "C", "C", "UTF-8"},
      {nullptr, "xx.ISO-8859-1", "de_DE.UTF-8", "ISO-8859-1"},
      {"", "", "sr_RS.UTF-8@latin", "UTF-8"},
      {nullptr, nullptr, "en_US", ""},
      {"C", "de_DE.UTF-8", nullptr, ""},
      {"POSIX", nullptr, nullptr, ""},
      {nullptr, nullptr, nullptr, ""},
      {"de_DE@euro", nullptr, nullptr, ""},
      {"a.b.c", nullptr, nullptr, "b.c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lcAll ? c.lcAll : "-") << " "
                                    << (c.lcCtype ? c.lcCtype : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    EXPECT_EQ(CodesetOfLocaleName(CtypeLocaleName(c.lcAll, c.lcCtype, c.lang)),
              c.codeset);
  }
}

}  // namespace
