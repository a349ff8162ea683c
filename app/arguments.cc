/*
 * Sorts the first argument into a request by its first character and returns at the first test
 * that settles it. The order matters where the tests can overlap: a leading '-' is settled before
 * `forms.directoryStarts` is consulted, and "/?" is taken as help before '/' can name a directory.
 */
#include "app/arguments.h"

#include <cstring>

namespace {

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

Arguments ReadArguments(int argc, const char* const* argv,
                        const ArgumentForms& forms) {
  Arguments read;
  if (argc < 2) {
    // `request` keeps its default, kDrive, and the zeroed array already holds the terminator.
    read.rootPath[0] = '\\';
    return read;
  }
  const char* argument = argv[1];
  read.argument = argument;
  const unsigned char first = static_cast<unsigned char>(argument[0]);
  // Each test reads no further than the first byte that tells it apart, so
  // a drive letter's argument is read for its first character alone.
  if (first == '-') {
    if (std::strcmp(argument, "--help") == 0 ||
        std::strcmp(argument, "-h") == 0) {
      read.request = Request::kHelp;
    } else if (std::strcmp(argument, "--version") == 0) {
      read.request = Request::kVersion;
    } else {
      read.request = Request::kNoLetter;
    }
    return read;
  }
  if (forms.slashQuestionIsHelp && first == '/' &&
      std::strcmp(argument, "/?") == 0) {
    read.request = Request::kHelp;
    return read;
  }
  // An empty argument skips this test, then fails the letter test below and ends as kNoLetter.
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
