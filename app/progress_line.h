// The line that shows, on a terminal, how far the scan has got:
// "Scanning: 12,345 directories, 67,890 files".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "tree/drive_scan.h"

struct ProgressTiming {
  std::chrono::milliseconds delay{500};     // before the first update
  std::chrono::milliseconds interval{100};  // at least this between updates
};

// Moves to the start of the line and clears it.
inline constexpr char kEraseLine[] = "\r\x1b[K";

// Room for the text of FormatProgress with any two counts.
inline constexpr std::size_t kProgressTextSize = 80;

// Writes "\rScanning: D directories, F files", the counts with thousands
// separators, into `out` (kProgressTextSize bytes) and returns its length.
std::size_t FormatProgress(char* out, std::int64_t directories,
                           std::int64_t files);

// Shows the counts of `progress` on `err` from a thread of its own: the
// first time once `timing.delay` has passed, then whenever they changed, at
// most once per interval, each time from the start of the line. Where the
// host refuses a thread, nothing is shown.
class ProgressLine {
 public:
  ProgressLine(std::FILE* err, const ScanProgress& progress,
               ProgressTiming timing = {});
  ~ProgressLine() { Erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Stops the updates and, if one was written, erases the line (carriage
  // return, ESC [ K). Nothing more is written to `err` once it returns.
  void Erase();

 private:
  void Show(std::stop_token stop);

  std::FILE* err_;
  const ScanProgress& progress_;
  const ProgressTiming timing_;
  const std::chrono::steady_clock::time_point start_;
  // Written by the thread, read by Erase only after the thread is joined.
  bool shown_ = false;
  bool erased_ = false;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it starts once the rest is ready
};
