/*
 * Fills in how command-line arguments are written and described on POSIX hosts.
 */
#include "platform/command_line.h"

// A leading / begins an absolute path here, so /? is not taken as help.
const ArgumentForms kHostArgumentForms = {
    .directoryStarts = "/.",
    .slashQuestionIsHelp = false,
    .noArgumentMeaning =
        "the current drive: the current directory and everything below it",
    .driveMeaning = "drive X, the directory /mnt/x (the letter in lower case)",
    .directoryMeaning = "a path that begins with / or . (absolute or relative)",
    .manual = "man veldrix",
    .here = "./",
    .helpWord = "--help",
};
