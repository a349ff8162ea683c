#include "app/usage.h"

#include "app/message.h"
#include "platform/threads_setting.h"

void WriteUsage(std::FILE* out, const ArgumentForms& forms) {
  WriteMessage(out,
               {"Usage: veldrix [X | DIRECTORY]\n"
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
  char most[kDecimalSize];
  WriteMessage(out, {"Environment:\n  ", kThreadsVariable,
                     "  at most this many threads read directories (1 to ",
                     Decimal(most, kMaxThreadsSetting),
                     ";\n"
                     "                   1 reads them in order on one "
                     "thread); unset, the drive decides\n\n"});
  WriteMessage(out, {"Exit status:\n"
                     "  0    the tree was written whole, also for a drive "
                     "letter whose directory\n"
                     "       is missing (its root line alone)\n"
                     "  255  an error, told on standard error: no drive "
                     "letter, a directory that\n"
                     "       cannot be opened, no memory, too few file "
                     "descriptors, a failed write\n\n"});
  WriteMessage(out, {"Manual: ", forms.manual, "\n"});
}
