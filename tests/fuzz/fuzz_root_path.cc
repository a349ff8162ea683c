// The drive argument from arbitrary bytes. Every string and the argument
// vector sit in allocations of their exact size, and the first argument can
// be cut to its first byte with no terminator, so a read past what
// BuildRootPath may look at is a sanitizer report. Exactly the 52 ASCII
// letters are accepted, in either locale, and only the first byte of the
// argument is copied.
//
// Layout: one flags byte (bits 0-1 number of arguments after the program's
// name, bit 2 cut the first argument to one byte, bit 3 UTF-8 locale), then
// the arguments separated by NUL bytes.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/root_path.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::unique_ptr<char[]> Exact(const std::string& text, bool terminate) {
  std::unique_ptr<char[]> copy(new char[text.size() + (terminate ? 1 : 0)]);
  std::memcpy(copy.get(), text.data(), text.size());
  if (terminate) copy[text.size()] = '\0';
  return copy;
}

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return -1;
  const std::uint8_t flags = data[0];
  const int argc = 1 + (flags & 3);
  const bool cut = (flags & 4) != 0;
  std::setlocale(LC_CTYPE, (flags & 8) != 0 ? "C.UTF-8" : "C");

  std::vector<std::string> texts = {"veldrix"};
  std::string piece;
  for (std::size_t k = 1; k < size && static_cast<int>(texts.size()) < argc;
       ++k) {
    if (data[k] == 0) {
      texts.push_back(piece);
      piece.clear();
    } else {
      piece += static_cast<char>(data[k]);
    }
  }
  while (static_cast<int>(texts.size()) < argc) {
    texts.push_back(piece);
    piece.clear();
  }
  if (cut && argc >= 2 && texts[1].size() > 1) texts[1].resize(1);

  std::vector<std::unique_ptr<char[]>> strings;
  std::unique_ptr<const char*[]> argv(new const char*[argc + 1]);
  for (int k = 0; k < argc; ++k) {
    const bool terminate = !(cut && k == 1 && texts[1].size() == 1);
    strings.push_back(Exact(texts[k], terminate));
    argv[k] = strings.back().get();
  }
  argv[argc] = nullptr;

  auto buffer = std::make_unique<char[]>(kRootPathSize);
  std::memset(buffer.get(), 0x5A, kRootPathSize);
  auto& rootPath = *reinterpret_cast<char(*)[kRootPathSize]>(buffer.get());
  const bool accepted = BuildRootPath(argc, argv.get(), rootPath);

  // Past the terminator nothing of the argument may be copied.
  std::size_t written = kRootPathSize;
  if (argc < 2) {
    FUZZ_CHECK(accepted, "no argument refused");
    FUZZ_CHECK(std::memcmp(rootPath, "\\", 2) == 0, "root path");
    written = 2;
  } else {
    const auto first = static_cast<unsigned char>(texts[1][0]);
    FUZZ_CHECK(accepted == IsAsciiLetter(first), "first byte %02x %s", first,
               accepted ? "accepted" : "refused");
    if (accepted) {
      const char want[] = {static_cast<char>(first), ':', '\\', '\0'};
      FUZZ_CHECK(std::memcmp(rootPath, want, 4) == 0, "root path");
      written = 4;
    }
  }
  for (std::size_t k = written; k < kRootPathSize; ++k) {
    FUZZ_CHECK(rootPath[k] == 0x5A, "byte %zu written", k);
  }
  return 0;
}
