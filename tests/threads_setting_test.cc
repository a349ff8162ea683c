// VELDRIX_THREADS as every host reads it: which values are taken, and which
// are ignored and said so.
#include "platform/threads_setting.h"

#include <gtest/gtest.h>

namespace {

struct SettingCase {
  const char* value;  // nullptr: not set
  int threads;
  bool ignored;
};

TEST(ThreadsSetting, TakesWholeNumbersFromOneTo1024) {
  const SettingCase cases[] = {
      {nullptr, 0, false}, {"", 0, false},
      {"1", 1, false},     {"2", 2, false},
      {"16", 16, false},   {"1024", 1024, false},
      {"0016", 16, false}, {"0", 0, true},
      {"1025", 0, true},   {"99999", 0, true},
      {"x", 0, true},      {"-1", 0, true},
      {"+4", 0, true},     {"0x10", 0, true},
      {" 4", 0, true},     {"4 ", 0, true},
      {"4 4", 0, true},    {"1e3", 0, true},
      {"3.0", 0, true},    {"99999999999999999999", 0, true},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const ThreadsSetting setting = ParseThreadsSetting(c.value);
    EXPECT_EQ(setting.threads, c.threads);
    EXPECT_EQ(setting.ignored, c.ignored);
  }
}

}  // namespace
