// What an argument can name on this host beyond a drive letter, and the
// words the usage text says about it. Each host supplies kHostArgumentForms
// in its console file.
#pragma once

#include <string_view>

struct ArgumentForms {
  // An argument whose first character is one of these names a directory.
  std::string_view directoryStarts;
  // "/?" asks for help, ahead of any directory it could name.
  bool slashQuestionIsHelp = false;
  // For the usage text, each without a final full stop: what no argument
  // lists ("the current drive: ..."), what a drive letter X stands for
  // ("drive X, ..."), which arguments name a directory ("a path that begins
  // with ..."), and where the manual is.
  std::string_view noArgumentMeaning;
  std::string_view driveMeaning;
  std::string_view directoryMeaning;
  std::string_view manual;
  // For the hints on standard error: what goes before a name in the working
  // directory to make it a directory argument ("./"), and the word that asks
  // for help ("--help").
  std::string_view here;
  std::string_view helpWord;
};

extern const ArgumentForms kHostArgumentForms;
