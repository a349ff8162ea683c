// The command line from arbitrary bytes: whole arguments, each in an
// allocation of its exact size with its terminator, so that a read past one
// is a sanitizer report. Checked against the rules read plainly: the exact
// help and version words, a directory by its first character under either
// host's forms, else exactly the 52 ASCII letters as a drive, in either
// locale, with only the first character copied.
//
// Layout: one flags byte (bits 0-1 number of arguments after the program's
// name, bit 2 the Windows forms, bit 3 UTF-8 locale), then the arguments
// separated by NUL bytes.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr ArgumentForms kPosixForms = {"/.", false, "", "", "", "", "", ""};
constexpr ArgumentForms kWindowsForms = {"\\/.", true, "", "", "", "", "", ""};

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

Request Expected(const std::string& arg, bool windows) {
  if (arg == "--help" || arg == "-h" || (windows && arg == "/?")) {
    return Request::kHelp;
  }
  if (arg == "--version") return Request::kVersion;
  const auto first = static_cast<unsigned char>(arg[0]);
  if (first == '/' || first == '.' || (windows && first == '\\')) {
    return Request::kDirectory;
  }
  return IsAsciiLetter(first) ? Request::kDrive : Request::kNoLetter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return -1;
  const std::uint8_t flags = data[0];
  const int argc = 1 + (flags & 3);
  const bool windows = (flags & 4) != 0;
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

  std::vector<std::unique_ptr<char[]>> strings;
  std::unique_ptr<const char*[]> argv(new const char*[argc + 1]);
  for (int k = 0; k < argc; ++k) {
    strings.emplace_back(new char[texts[k].size() + 1]);
    std::memcpy(strings.back().get(), texts[k].c_str(), texts[k].size() + 1);
    argv[k] = strings.back().get();
  }
  argv[argc] = nullptr;

  const Arguments read =
      ReadArguments(argc, argv.get(), windows ? kWindowsForms : kPosixForms);
  char want[kRootPathSize] = {};
  if (argc < 2) {
    FUZZ_CHECK(read.request == Request::kDrive, "no argument refused");
    FUZZ_CHECK(read.argument == nullptr, "an argument where there is none");
    want[0] = '\\';
  } else {
    const Request expected = Expected(texts[1], windows);
    FUZZ_CHECK(read.request == expected, "argument read as %d, not %d",
               static_cast<int>(read.request), static_cast<int>(expected));
    FUZZ_CHECK(read.argument == argv[1], "not the first argument");
    if (expected == Request::kDrive) {
      want[0] = texts[1][0];
      want[1] = ':';
      want[2] = '\\';
    }
  }
  // Past the terminator nothing of the argument may be copied.
  FUZZ_CHECK(std::memcmp(read.rootPath, want, kRootPathSize) == 0, "root path");
  return 0;
}
