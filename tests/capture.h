// Captures what a function writes to a FILE*.
#pragma once

#include <cstdio>
#include <string>

// Through an anonymous temporary file, which every host's C library has and
// which leaves nothing behind once closed.
template <typename Write>
std::string Capture(Write write) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return "<no temporary file for the capture>";
  write(stream);
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    text.append(buffer, got);
  }
  std::fclose(stream);
  return text;
}
