#include "app/arguments.h"

#include <cstring>
#include <string_view>

namespace {

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// -L's number, or 0 for anything but a whole number from 1 to kMaxLevels.
std::int32_t ReadLevels(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  std::int32_t levels = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    levels = levels * 10 + (*c - '0');
    if (levels > kMaxLevels) return 0;
  }
  return levels;
}

// Reads the option `word`, with `next` the word after it (nullptr if none).
// Returns how many words it took, 0 when `word` is no option; `read.request`
// tells of help, the version or a bad level.
int ReadOption(std::string_view word, const char* next, Arguments& read) {
  if (word == "-a" || word == "--all") {
    read.all = true;
    return 1;
  }
  if (word == "-J" || word == "--json") {
    read.json = true;
    return 1;
  }
  if (word == "--help" || word == "-h") {
    read.request = Request::kHelp;
    return 1;
  }
  if (word == "--version") {
    read.request = Request::kVersion;
    return 1;
  }
  constexpr std::string_view kLevelIs = "--level=";
  const char* number = nullptr;
  int taken = 0;
  if (word == "-L" || word == "--level") {
    number = next;
    taken = 2;
  } else if (word.starts_with(kLevelIs)) {
    number = word.data() + kLevelIs.size();
    taken = 1;
  } else {
    return 0;
  }
  read.levels = ReadLevels(number);
  if (read.levels == 0) read.request = Request::kBadLevel;
  return taken;
}

}  // namespace

Arguments ReadArguments(int argc, const char* const* argv,
                        const ArgumentForms& forms) {
  Arguments read;
  int at = 1;
  while (at < argc && argv[at][0] == '-') {
    const std::string_view word(argv[at]);
    if (word == "--") {
      ++at;
      break;
    }
    const int taken =
        ReadOption(word, at + 1 < argc ? argv[at + 1] : nullptr, read);
    if (taken == 0) break;  // the argument, refused below
    if (read.request != Request::kDrive) return read;
    at += taken;
  }
  if (at >= argc) {
    read.rootPath[0] = '\\';
    return read;
  }
  const char* argument = argv[at];
  read.argument = argument;
  const unsigned char first = static_cast<unsigned char>(argument[0]);
  // Each test reads no further than the first byte that tells it apart, so
  // a drive letter's argument is read for its first character alone.
  if (forms.slashQuestionIsHelp && first == '/' &&
      std::strcmp(argument, "/?") == 0) {
    read.request = Request::kHelp;
    return read;
  }
  if (first != '\0' && forms.directoryStarts.find(static_cast<char>(first)) !=
                           std::string_view::npos) {
    read.request = Request::kDirectory;
    return read;
  }
  if (!IsAsciiLetter(first)) {
    read.request = Request::kNoLetter;
    return read;
  }
  read.rootPath[0] = static_cast<char>(first);
  read.rootPath[1] = ':';
  read.rootPath[2] = '\\';
  return read;
}
