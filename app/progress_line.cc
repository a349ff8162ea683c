/*
 * Keeps one terminal line up to date from a background thread, which sleeps until a deadline,
 * samples the scan's counters and rewrites the line if either has changed. Erase ends that thread
 * before writing, so the two never use the stream at the same time.
 */
#include "app/progress_line.h"

#include <cstring>
#include <system_error>

namespace {

// The count with a comma between each group of three digits.
char* AppendGrouped(char* out, std::int64_t count) {
  char digits[32];
  char* first = digits + sizeof digits;
  std::uint64_t value = count < 0 ? 0 : static_cast<std::uint64_t>(count);
  int inGroup = 0;
  do {
    // The comma waits until a fourth digit is due: 12345 is laid down as 5, 4, 3, comma, 2, 1,
    // while 999 gets none.
    if (inGroup == 3) {
      *--first = ',';
      inGroup = 0;
    }
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
    ++inGroup;
  } while (value != 0);
  const std::size_t size = digits + sizeof digits - first;
  std::memcpy(out, first, size);
  return out + size;
}

char* AppendText(char* out, const char* text) {
  const std::size_t size = std::strlen(text);
  std::memcpy(out, text, size);
  return out + size;
}

}  // namespace

std::size_t FormatProgress(char* out, std::int64_t directories,
                           std::int64_t files) {
  char* p = AppendText(out, "\rScanning: ");
  p = AppendGrouped(p, directories);
  p = AppendText(p, " directories, ");
  p = AppendGrouped(p, files);
  p = AppendText(p, " files");
  // No terminator is written, so callers must go by the returned length.
  return p - out;
}

ProgressLine::ProgressLine(std::FILE* err, const ScanProgress& progress,
                           ProgressTiming timing)
    : err_(err),
      progress_(progress),
      timing_(timing),
      start_(std::chrono::steady_clock::now()) {
  try {
    thread_ = std::jthread([this](std::stop_token stop) { Show(stop); });
  } catch (const std::system_error&) {
    // No thread to be had: the scan goes on without the line.
  }
}

void ProgressLine::Erase() {
  // The destructor calls Erase again after an explicit call; the flag makes the second one do
  // nothing.
  if (erased_) return;
  erased_ = true;
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (shown_) std::fwrite(kEraseLine, 1, sizeof kEraseLine - 1, err_);
}

void ProgressLine::Show(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Counted from construction, so a thread that starts late does not lengthen the delay.
  auto next = start_ + timing_.delay;
  // Zero differs from -1, so the first pass writes the line even if nothing has been counted yet.
  std::int64_t shownDirectories = -1;
  std::int64_t shownFiles = -1;
  for (;;) {
    // Returns early only when a stop is requested.
    wake_.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    const std::int64_t directories =
        progress_.directories.load(std::memory_order_relaxed);
    // The counters are loaded one after the other, so the pair may mix two slightly different
    // moments; that is enough for a display.
    const std::int64_t files = progress_.files.load(std::memory_order_relaxed);
    if (directories != shownDirectories || files != shownFiles) {
      char text[kProgressTextSize];
      std::fwrite(text, 1, FormatProgress(text, directories, files), err_);
      shown_ = true;
      shownDirectories = directories;
      shownFiles = files;
    }
    // Measured after the write, so a slow terminal is not followed by a burst of overdue updates.
    next = std::chrono::steady_clock::now() + timing_.interval;
  }
}
