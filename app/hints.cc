/*
 * Turns the result of ReadArguments into at most one extra line on standard error. The two hints
 * exclude each other, since one needs kDrive and the other kNoLetter, and neither changes the
 * arguments it reads.
 */
#include "app/hints.h"

#include <cstring>
#include <string>

#include "app/message.h"
#include "platform/directory_root.h"

namespace {

// Only the first character of a drive argument counts; a longer one that is
// no drive's own form may have been meant as a name.
bool MayMeanAName(const char* argument) {
  if (argument == nullptr || argument[0] == '\0' || argument[1] == '\0') {
    return false;
  }
  // "d:" and "d:\src" are drive forms, while "d:src" and "docs" are not.
  const bool driveForm =
      argument[1] == ':' && (argument[2] == '\0' || argument[2] == '\\');
  return !driveForm;
}

}  // namespace

void HintAtTheDirectory(std::FILE* err, const Arguments& arguments,
                        const ArgumentForms& forms, const TreeGlyphs& glyphs) {
  // The directory lookup comes last, so it runs for possible names alone. MayMeanAName also turns
  // away a null argument, which strlen below could not take.
  if (arguments.request != Request::kDrive ||
      !MayMeanAName(arguments.argument) ||
      !IsDirectoryHere(arguments.argument)) {
    return;
  }
  const std::size_t length = std::strlen(arguments.argument);
  // Both buffers have the argument's byte length, so the shown form must not outgrow it.
  std::string shown(length, '\0');
  std::string scratch(length, '\0');
  shown.resize(AppendShownName(shown.data(), arguments.argument, length, glyphs,
                               scratch.data()) -
               shown.data());
  char letter = arguments.rootPath[0];
  // rootPath keeps the letter as typed: 'd' (100) becomes 'D' (68).
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  WriteMessage(err, {"Note: \"", shown, "\" is read as drive ",
                     std::string_view(&letter, 1), "; for the directory, give ",
                     forms.here, shown, "\n"});
}

void HintAtTheHelp(std::FILE* err, const Arguments& arguments,
                   const ArgumentForms& forms) {
  if (arguments.request != Request::kNoLetter ||
      arguments.argument == nullptr || arguments.argument[0] != '-') {
    return;
  }
  WriteMessage(err,
               {"Try 'veldrix ", forms.helpWord, "' for more information.\n"});
}
