#include "app/progress_line.h"

#include <cstring>
#include <system_error>

namespace {

// Clears from the cursor to the end of the line.
constexpr char kClearToEnd[] = "\x1b[K";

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
                           std::int64_t files, int columns, std::size_t& held) {
  char* p = AppendText(out, "\rScanning: ");
  p = AppendGrouped(p, directories);
  char* const afterDirectories = p;
  p = AppendText(p, " directories, ");
  p = AppendGrouped(p, files);
  p = AppendText(p, " files");
  // The last column is left free: a terminal that has written there wraps
  // with the next character, and the final erase would clear only the last
  // row.
  const std::size_t room =
      columns > 1 ? static_cast<std::size_t>(columns) - 1 : 0;
  std::size_t length = static_cast<std::size_t>(p - out) - 1;
  if (length > room) {
    p = AppendText(afterDirectories, " dirs");
    length = static_cast<std::size_t>(p - out) - 1;
  }
  if (length > room) {
    if (held == 0) return 0;
    held = 0;
    return AppendText(out, kEraseLine) - out;
  }
  if (length < held) p = AppendText(p, kClearToEnd);
  held = length;
  return p - out;
}

ProgressLine::ProgressLine(std::FILE* err, const ScanProgress& progress,
                           ProgressTiming timing, ColumnsOf columns)
    : err_(err),
      progress_(progress),
      timing_(timing),
      columns_(columns),
      start_(std::chrono::steady_clock::now()) {
  try {
    thread_ = std::jthread([this](std::stop_token stop) { Show(stop); });
  } catch (const std::system_error&) {
    // No thread to be had: the scan goes on without the line.
  }
}

void ProgressLine::Erase() {
  if (erased_) return;
  erased_ = true;
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (held_ > 0) std::fwrite(kEraseLine, 1, sizeof kEraseLine - 1, err_);
}

void ProgressLine::Show(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  auto next = start_ + timing_.delay;
  std::int64_t shownDirectories = -1;
  std::int64_t shownFiles = -1;
  int shownColumns = -1;
  for (;;) {
    // Returns early only when a stop is requested.
    wake_.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    const std::int64_t directories =
        progress_.directories.load(std::memory_order_relaxed);
    const std::int64_t files = progress_.files.load(std::memory_order_relaxed);
    // Asked each time, so that a terminal made narrower is not wrapped on.
    const int columns = columns_(err_);
    if (directories != shownDirectories || files != shownFiles ||
        columns != shownColumns) {
      char text[kProgressTextSize];
      const std::size_t size =
          FormatProgress(text, directories, files, columns, held_);
      if (size > 0) std::fwrite(text, 1, size, err_);
      shownDirectories = directories;
      shownFiles = files;
      shownColumns = columns;
    }
    next = std::chrono::steady_clock::now() + timing_.interval;
  }
}
