/*
 * Builds text in fixed stack buffers: Decimal returns views that WriteMessage gathers and hands to
 * fwrite, so a digits array must outlive the view of it.
 */
#include "app/message.h"

#include <algorithm>
#include <cstring>

std::string_view Decimal(char (&digits)[kDecimalSize], unsigned value,
                         std::size_t minDigits) {
  char* const end = digits + kDecimalSize;
  const char* const widest = end - std::min(minDigits, kDecimalSize);
  char* first = end;
  // Fills from the right and runs at least once, so 0 gives "0". Value 7 with minDigits 3 stops
  // after one digit and is padded to "007" below.
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (first > widest) *--first = '0';
  return {first, static_cast<std::size_t>(end - first)};
}

void WriteMessage(std::FILE* stream,
                  std::initializer_list<std::string_view> pieces) {
  char buffer[256];
  std::size_t used = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      // Flushed only when more text follows, so a message of exactly 256 bytes still goes out in
      // one write.
      if (used == sizeof buffer) {
        std::fwrite(buffer, 1, used, stream);
        used = 0;
      }
      const std::size_t size = std::min(piece.size(), sizeof buffer - used);
      std::memcpy(buffer + used, piece.data(), size);
      used += size;
      piece.remove_prefix(size);
    }
  }
  if (used != 0) std::fwrite(buffer, 1, used, stream);
}
