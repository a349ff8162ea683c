// VELDRIX_THREADS: how a host may read directories, never what is listed.
// Unset or empty leaves the choice to the host; 1 reads directly; 2 to 1024
// reads ahead with at most that many threads. Anything else is ignored, and
// the run says so once. The run alone reads the variable, and hands what it
// read to the host's directory search.
#pragma once

#include <string_view>

inline constexpr char kThreadsVariable[] = "VELDRIX_THREADS";
inline constexpr int kMaxThreadsSetting = 1024;

struct ThreadsSetting {
  int threads = 0;       // 0: the host's automatic choice
  bool ignored = false;  // the value was set but is not one of those accepted
};

// `value` is the variable's value, nullptr when it is not set.
inline ThreadsSetting ParseThreadsSetting(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  const std::string_view text(value);
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return {0, true};
    number = number * 10 + (c - '0');
    if (number > kMaxThreadsSetting) return {0, true};
  }
  if (number < 1) return {0, true};
  return {number, false};
}

// Gives the host's directory search the setting its next scan of a drive
// follows; until then it makes its own choice. Each host supplies it with
// its search, and may ignore it.
void SetSearchThreads(ThreadsSetting setting);
