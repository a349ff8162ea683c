// Fixtures for the host tests: the order in which the host lists a
// directory, from which the tests build their expected listings, the scan
// run in a child, and the built program.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/glyphs.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"

namespace host_test {

// The names of `dir` in the order the host's readdir returns them, without
// "." and "..".
std::vector<std::string> ReadOrder(const std::string& dir);

// `names`, each an entry of `dir`, rearranged into `dir`'s read order.
std::vector<std::string> InReadOrder(const std::string& dir,
                                     const std::vector<std::string>& names);

// Runs the built veldrix.
ChildResult RunBinary(const ProgramRun& run);

// Scans the current directory as the current drive ("\\") and prints the
// tree to standard output with the code page 437 connectors, in the calling
// process. With `stackSize` non-zero the work runs in a thread with a stack
// of that many bytes. Returns 0.
int ScanCurrentDrive(std::size_t stackSize = 0);

// ScanCurrentDrive in a child that first moves into `dir`, applies `limits`
// and hands the search the VELDRIX_THREADS value `threads` (nullptr: unset,
// as for the built program).
ChildResult ListTree(const std::string& dir, const Limits& limits = {},
                     std::size_t stackSize = 0, const char* threads = nullptr);

// The connectors of a listing in code page 437.
inline constexpr const char* kColumn = kCp437Text.column;
inline constexpr const char* kBlank = kCp437Text.blank;
inline constexpr const char* kJunction = kCp437Text.junction;
inline constexpr const char* kCorner = kCp437Text.corner;

// One line of a listing: prefix, name, " (has N files)\n".
std::string Line(std::string_view prefix, std::string_view name, int files);

// The lines of one run of siblings without children of their own, each a
// (name as shown, file count) pair in listing order, under `columns`.
struct Shown {
  std::string name;
  int files;
};
std::string Siblings(std::string_view columns, const std::vector<Shown>& run);

// Splits a listing into its lines, without the line ends.
std::vector<std::string> Lines(const std::string& text);

// Compares two listings, reporting only the first line that differs, since
// a listing can be megabytes long.
testing::AssertionResult SameListing(const std::string& actual,
                                     const std::string& expected);

}  // namespace host_test
