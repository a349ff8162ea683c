// The two example trees, as their listings show them, written with "|   ",
// "+---" and "`---" for the connectors (RenderListing gives the real ones).
#pragma once

// \DOS with ten files and SUB below it with two; \UTIL empty; three files in
// the root.
inline constexpr char kDosAndUtilListing[] =
    "D:\\ (has 3 files)\n"
    "+---DOS (has 10 files)\n"
    "|   `---SUB (has 2 files)\n"
    "`---UTIL (has 0 files)\n";

// Three levels of columns of both kinds; one file, in K1RM.
inline constexpr char kDeeperListing[] =
    "D:\\ (has 0 files)\n"
    "+---A (has 0 files)\n"
    "|   +---A1 (has 0 files)\n"
    "|   |   +---A1X (has 0 files)\n"
    "|   |   |   `---A1XQ (has 0 files)\n"
    "|   |   `---A1Y (has 0 files)\n"
    "|   `---A2 (has 0 files)\n"
    "+---B (has 0 files)\n"
    "|   `---B1 (has 0 files)\n"
    "|       +---B1P (has 0 files)\n"
    "|       |   `---B1PZ (has 0 files)\n"
    "|       `---B1R (has 0 files)\n"
    "`---K (has 0 files)\n"
    "    `---K1 (has 0 files)\n"
    "        `---K1R (has 0 files)\n"
    "            `---K1RM (has 1 files)\n";
