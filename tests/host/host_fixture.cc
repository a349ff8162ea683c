/*
 * Produces both halves of a host test's comparison: the listing a directory should give and the
 * listing the program gives. The expected half takes its order from the host through InReadOrder,
 * since readdir promises no sorting, and is put together from Line and Siblings. The actual half
 * comes from RunBinary, or from ListTree, which runs ScanCurrentDrive in a child. SameListing then
 * compares the two texts.
 */
#include "tests/host/host_fixture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/threads_setting.h"
#include "tests/support/small_stack.h"
#include "tree/character_sets.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"
#include "tree/tree_printer.h"

namespace host_test {
namespace {

std::string Errno(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::vector<std::string> ReadOrder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) {
    ADD_FAILURE() << Errno("opendir " + dir);
    return names;
  }
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names.emplace_back(entry->d_name);
  }
  closedir(stream);
  return names;
}

// Ranks each name by its index in ReadOrder, then sorts by rank. A name that is not in the
// directory fails the test but does not stop the call: position[] then gives it rank 0, so the
// sort still has a valid order.
std::vector<std::string> InReadOrder(const std::string& dir,
                                     const std::vector<std::string>& names) {
  std::map<std::string, std::size_t> position;
  const std::vector<std::string> order = ReadOrder(dir);
  for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = k;
  std::vector<std::string> sorted = names;
  for (const std::string& name : sorted) {
    if (position.count(name) == 0) ADD_FAILURE() << name << " not in " << dir;
  }
  std::sort(sorted.begin(), sorted.end(),
            [&](const std::string& a, const std::string& b) {
              return position[a] < position[b];
            });
  return sorted;
}

ChildResult RunBinary(const ProgramRun& run) {
  return RunProgram(VELDRIX_BINARY, run);
}

// Gives 255 when the scan does not end whole, and then prints no tree.
int ScanCurrentDrive(std::size_t stackSize) {
  const std::function<int()> scan = [] {
    NodeTable table;
    if (ScanDrive(table, "\\", 1) != ScanEnd::kWhole) return 255;
    PrintTree(table, stdout, CharacterSetGlyphs("IBM437"));
    return 0;
  };
  if (stackSize == 0) return scan();
  // Stays 1 unless the thread runs the scan and overwrites it.
  int status = 1;
  if (!RunOnSmallStack([&] { status = scan(); }, stackSize)) {
    std::fprintf(stderr, "cannot start a thread with a stack of %zu bytes\n",
                 stackSize);
    return kChildSkipped;
  }
  return status;
}

ChildResult ListTree(const std::string& dir, const Limits& limits,
                     std::size_t stackSize, const char* threads) {
  // The directory change, thread setting and limits are made in the child, so they do not carry
  // over to later tests. A setup failure ends with 126, distinct from the scan's own 0 and 255.
  return RunInChild([&] {
    if (chdir(dir.c_str()) != 0) {
      std::perror("chdir");
      return 126;
    }
    SetSearchThreads(ParseThreadsSetting(threads));
    if (!ApplyLimits(limits)) {
      std::perror("setrlimit");
      return 126;
    }
    return ScanCurrentDrive(stackSize);
  });
}

std::string Line(std::string_view prefix, std::string_view name, int files) {
  std::string line(prefix);
  line += name;
  line += " (has ";
  line += std::to_string(files);
  line += " files)\n";
  return line;
}

std::string Siblings(std::string_view columns, const std::vector<Shown>& run) {
  std::string text;
  for (std::size_t k = 0; k < run.size(); ++k) {
    std::string prefix(columns);
    // Only the last sibling gets the corner: of three, k = 0 and 1 get the junction and k = 2 the
    // corner.
    prefix += k + 1 < run.size() ? kJunction : kCorner;
    text += Line(prefix, run[k].name, run[k].files);
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts, so "a\nb" and "a\nb\n" both give two lines.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

testing::AssertionResult SameListing(const std::string& actual,
                                     const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const std::vector<std::string> got = Lines(actual);
  const std::vector<std::string> want = Lines(expected);
  std::size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "listings differ at line " << k + 1 << " (" << got.size()
          << " lines, expected " << want.size() << ")";
  if (k < got.size())
    failure << "\n  got:      " << testing::PrintToString(got[k]);
  if (k < want.size())
    failure << "\n  expected: " << testing::PrintToString(want[k]);
  // All lines match though the texts differ, which leaves only the final newline that Lines drops.
  if (k == got.size() && k == want.size()) failure << "; the line ends differ";
  return failure;
}

}  // namespace host_test
