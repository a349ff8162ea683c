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

#include "platform/console.h"
#include "tree/drive_scan.h"

struct ProgressTiming {
  std::chrono::milliseconds delay{500};     // before the first update
  std::chrono::milliseconds interval{100};  // at least this between updates
};

// Moves to the start of the line and clears it.
inline constexpr char kEraseLine[] = "\r\x1b[K";

// Room for an update of FormatProgress with any two counts.
inline constexpr std::size_t kProgressTextSize = 96;

// Writes into `out` (kProgressTextSize bytes) the update that shows the
// counts, with thousands separators, on a terminal `columns` wide whose line
// holds `held` characters of an earlier update, and returns its length;
// `held` becomes what the line holds after it. The update is "\r" and
// "Scanning: D directories, F files", or "Scanning: D dirs" where that would
// reach the last column, or nothing where even the short form would; one
// that leaves fewer characters than were there ends with ESC [ K, so that
// nothing of the longer one stays. Where nothing fits and the line holds
// nothing, the update is empty.
std::size_t FormatProgress(char* out, std::int64_t directories,
                           std::int64_t files, int columns, std::size_t& held);

// How wide the terminal `err` writes to is, asked before each update.
using ColumnsOf = int (*)(std::FILE* err);

// Shows the counts of `progress` on `err` from a thread of its own: the
// first time once `timing.delay` has passed, then whenever they changed, at
// most once per interval, each time from the start of the line and never up
// to the terminal's last column. Where the host refuses a thread, nothing is
// shown.
class ProgressLine {
 public:
  ProgressLine(std::FILE* err, const ScanProgress& progress,
               ProgressTiming timing = {}, ColumnsOf columns = TerminalColumns);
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
  const ColumnsOf columns_;
  const std::chrono::steady_clock::time_point start_;
  // Written by the thread, read by Erase only after the thread is joined:
  // the characters the line holds.
  std::size_t held_ = 0;
  bool erased_ = false;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it starts once the rest is ready
};
