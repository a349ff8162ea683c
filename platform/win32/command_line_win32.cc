// The arguments Windows takes beyond a drive letter, and the words the usage
// text says about them.
#include "platform/command_line.h"

const ArgumentForms kHostArgumentForms = {
    .directoryStarts = "\\/.",
    // "/?" is how Windows programs are asked for help; it names no
    // directory anyone would list.
    .slashQuestionIsHelp = true,
    .driveMeaning = "drive X",
    .directoryMeaning =
        "a directory: a path beginning with \\, / or . on the current drive "
        "or relative to the current directory, or a UNC path "
        "\\\\server\\share",
    .manual = "README.md, beside veldrix.exe in its ZIP package",
};
