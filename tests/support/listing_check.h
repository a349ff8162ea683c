// Checks that a listing printed with the ASCII connectors (LC_ALL=C) is a
// well-formed tree, from its text alone.
#pragma once

#include <string>

// Returns "" when `listing` is well formed, else what is wrong and on which
// line. Well formed: the first line is `rootName` " (has N files)"; every
// other line is columns ("|   " or four spaces), a connector ("+---" or
// "\\---"), a non-empty name and " (has N files)"; each line is
// at most one level below the one before; a junction is followed by a
// sibling and a corner by none; each column shows the vertical line exactly
// when that ancestor's connector was a junction; and no name appears twice
// under one parent. Every line ends with "\n".
std::string CheckListing(const std::string& listing,
                         const std::string& rootName);
