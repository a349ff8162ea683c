// The character set named by a codeset or a locale name, as the output
// takes it when the locale is installed and when it is not, by its name in
// the listing's table of character sets.
#include "platform/posix/codeset_name.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tree/character_sets.h"

namespace {

TEST(CodesetName, NamesItsCharacterSetWithoutRegardToCaseOrHyphens) {
  struct Case {
    const char* codeset;
    const char* charset;  // empty: none the listing knows
  };
  const Case cases[] = {
      {"UTF-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"Utf-8", "UTF-8"},
      {"u-t-f-8", "UTF-8"},
      {"IBM437", "IBM437"},
      {"ibm-850", "IBM850"},
      {"CP437", "IBM437"},
      {"cp850", "IBM850"},
      {"437", "IBM437"},
      {"csPC8CodePage437", "IBM437"},
      {"850", "IBM850"},
      {"csPC850Multilingual", "IBM850"},
      {"ISO-8859-1", "ISO-8859"},
      {"ISO-8859-15", "ISO-8859"},
      {"iso88592", "ISO-8859"},
      {"ANSI_X3.4-1968", "US-ASCII"},
      {"ansi_x3.41968", "US-ASCII"},
      {"ASCII", "US-ASCII"},
      {"US-ASCII", "US-ASCII"},
      {"us-ascii", "US-ASCII"},
      {"", "US-ASCII"},
      {"-", "US-ASCII"},
      {"ASCII8", ""},
      {"ANSI_X3.4", ""},
      {"UTF-16", ""},
      {"utf", ""},
      {"utf8x", ""},
      {"IBM4370", ""},
      {"CP1252", ""},
      {"ISO", ""},
      {"KOI8-R", ""},
      {"EUC-JP", ""},
  };
  const TreeGlyphs* unknown = &CharacterSetGlyphs("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeset);
    const std::string_view charset = CharsetOfCodeset(c.codeset);
    EXPECT_EQ(charset, c.charset);
    // A name the table of character sets lacks would fall back in silence.
    if (!charset.empty()) {
      EXPECT_NE(&CharacterSetGlyphs(charset), unknown);
    }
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
