/*
 * Prints the help text section by section, in a fixed order, mixing fixed wording with the host's
 * own phrases from `forms`. The limits come from the constants themselves, so a changed limit
 * shows up here without an edit. No write is checked here: the caller has to flush the stream and
 * test it for errors, as WriteToOut in app/run.cc does.
 */
#include "app/usage.h"

#include "app/arguments.h"
#include "app/message.h"
#include "platform/threads_setting.h"

void WriteUsage(std::FILE* out, const ArgumentForms& forms) {
  // ReadArguments takes "/?" as help under the same flag, so the synopsis offers it just where it
  // works.
  WriteMessage(out,
               {"Usage: veldrix [OPTION]... [X | DIRECTORY]\n"
                "       veldrix --help | -h",
                forms.slashQuestionIsHelp ? " | /?" : "", " | --version\n\n"});
  WriteMessage(out, {"Shows the directory tree of a drive, one line per "
                     "directory, with the number\n"
                     "of files each one holds directly. The tree goes to "
                     "standard output.\n\n"});
  WriteMessage(out, {"  (none)     ", forms.noArgumentMeaning,
                     "\n"
                     "  X          ",
                     forms.driveMeaning,
                     ".\n"
                     "             Only the first character counts: "
                     "\"veldrix src\" means drive S.\n"
                     "  DIRECTORY  ",
                     forms.directoryMeaning,
                     ",\n"
                     "             listed as the drive\n\n"});
  // Decimal puts its digits in this array, which therefore has to outlive the WriteMessage call;
  // 1000000 fills 7 of the 10 places.
  char levels[kDecimalSize];
  WriteMessage(out, {"Options, before the argument (-- ends them):\n"
                     "  -L N, --level N, --level=N\n"
                     "             list N levels below the root (1 to ",
                     Decimal(levels, kMaxLevels),
                     "); a directory\n"
                     "             at level N is read for its files alone\n"
                     "  -a, --all  list and enter directories whose names "
                     "begin with a period\n\n"});
  char most[kDecimalSize];
  WriteMessage(out, {"Environment:\n  ", kThreadsVariable,
                     "  at most this many threads read directories (1 to ",
                     Decimal(most, kMaxThreadsSetting),
                     ";\n"
                     "                   1 reads them in order on one "
                     "thread); unset, the drive decides\n\n"});
  // These words repeat by hand what Run returns, so a new status or cause of failure there needs a
  // change here too.
  WriteMessage(out, {"Exit status:\n"
                     "  0    the tree was written whole, also for a drive "
                     "letter whose directory\n"
                     "       is missing (its root line alone)\n"
                     "  255  an error, told on standard error: no drive "
                     "letter, a bad -L number,\n"
                     "       a directory that cannot be opened, no memory, "
                     "too few file\n"
                     "       descriptors, a failed write\n\n"});
  WriteMessage(out, {"Manual: ", forms.manual, "\n"});
}
