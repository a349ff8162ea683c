// The arguments Windows takes beyond a drive letter, and the words the usage
// text says about them.
#include "platform/command_line.h"

const ArgumentForms kHostArgumentForms = {
    .directoryStarts = "\\/.",
    // "/?" is how Windows programs are asked for help; it names no
    // directory anyone would list.
    .slashQuestionIsHelp = true,
    // The current directory is somewhere on the drive; the scan starts
    // from the drive's root all the same.
    .noArgumentMeaning = "the current drive, the whole of it from its root",
    .driveMeaning = "drive X",
    // The usage text puts this after a column 13 wide.
    .directoryMeaning =
        "a path that begins with \\, / or . (on the current drive, or\n"
        "             relative to the current directory), or a UNC path "
        "\\\\server\\share",
    .manual = "README.md, beside veldrix.exe in its ZIP package",
    .here = ".\\",
    .helpWord = "/?",
};
