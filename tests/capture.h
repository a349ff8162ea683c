// Captures what a function writes to a FILE*.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

template <typename Write>
std::string Capture(Write write) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  write(stream);
  std::fclose(stream);
  std::string text(data, size);
  std::free(data);
  return text;
}
