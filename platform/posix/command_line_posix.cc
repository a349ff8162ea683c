/*
 * Supplies the POSIX host's constant wording for drives, paths and the manual.
 */
#include "platform/command_line.h"

const ArgumentForms kHostArgumentForms = {
    "/.",
    false,
    "drive X, the directory /mnt/x (the letter in lower case)",
    "a path that begins with / or . (absolute or relative)",
    "man veldrix",
};
