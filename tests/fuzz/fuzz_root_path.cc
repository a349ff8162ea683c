// The command line from arbitrary bytes: whole arguments, each in an
// allocation of its exact size with its terminator, so that a read past one
// is a sanitizer report. Checked against the rules read plainly: the exact
// options before the argument and "--" after them, the help and version
// words, a directory by its first character under either host's forms, else
// exactly the 52 ASCII letters as a drive, in either locale, with only the
// first character copied.
//
// Layout: one flags byte (bits 0-1 number of arguments after the program's
// name, bit 2 the Windows forms, bit 3 UTF-8 locale), then the arguments
// separated by NUL bytes.
#include <algorithm>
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

// A whole number from 1 to 1000000, read as a person would: digits alone,
// leading zeros aside, at most seven of them.
bool IsLevel(const std::string& text) {
  if (text.empty() ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const std::string digits =
      text.substr(std::min(text.find_first_not_of('0'), text.size()));
  return !digits.empty() && digits.size() <= 7 && std::stol(digits) <= 1000000;
}

struct Want {
  Request request;
  std::size_t argument;  // the argument's word, 0 for none
};

Want Expected(const std::vector<std::string>& words, bool windows) {
  std::size_t k = 1;
  for (; k < words.size() && words[k].starts_with('-'); ++k) {
    const std::string& word = words[k];
    if (word == "--") {
      ++k;
      break;
    }
    if (word == "--help" || word == "-h") return {Request::kHelp, 0};
    if (word == "--version") return {Request::kVersion, 0};
    if (word == "-a" || word == "--all" || word == "-J" || word == "--json") {
      continue;
    }
    if (word == "-L" || word == "--level") {
      if (k + 1 == words.size() || !IsLevel(words[k + 1])) {
        return {Request::kBadLevel, 0};
      }
      ++k;
      continue;
    }
    if (word.starts_with("--level=")) {
      if (!IsLevel(word.substr(8))) return {Request::kBadLevel, 0};
      continue;
    }
    break;
  }
  if (k >= words.size()) return {Request::kDrive, 0};
  const std::string& arg = words[k];
  if (windows && arg == "/?") return {Request::kHelp, k};
  const auto first = static_cast<unsigned char>(arg[0]);
  if (first == '/' || first == '.' || (windows && first == '\\')) {
    return {Request::kDirectory, k};
  }
  return {IsAsciiLetter(first) ? Request::kDrive : Request::kNoLetter, k};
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
  const Want expected = Expected(texts, windows);
  FUZZ_CHECK(read.request == expected.request, "read as %d, not %d",
             static_cast<int>(read.request),
             static_cast<int>(expected.request));
  if (expected.request != Request::kHelp &&
      expected.request != Request::kVersion &&
      expected.request != Request::kBadLevel) {
    FUZZ_CHECK(read.argument ==
                   (expected.argument == 0 ? nullptr : argv[expected.argument]),
               "not the argument after the options");
  }
  if (expected.request == Request::kDrive) {
    if (expected.argument == 0) {
      want[0] = '\\';
    } else {
      want[0] = texts[expected.argument][0];
      want[1] = ':';
      want[2] = '\\';
    }
  }
  // Past the terminator nothing of the argument may be copied.
  FUZZ_CHECK(std::memcmp(read.rootPath, want, kRootPathSize) == 0, "root path");
  return 0;
}
