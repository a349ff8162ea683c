// Fixtures for the host tests: temporary trees on the real disk, child
// processes with captured output, and the order in which the host lists a
// directory, from which the tests build their expected listings.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the test passed, kept (and its path printed) when the test failed.
class TempTree {
 public:
  TempTree();
  // Below `base` instead, e.g. a tmpfs.
  explicit TempTree(const char* base);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  // The path of `relative` below the tree.
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Builders: each fails the test (ADD_FAILURE) when the host refuses.
void MakeDir(const std::string& path);
void MakeFile(const std::string& path);
// Creates `count` empty files named `prefix` followed by a number.
void MakeFiles(const std::string& dir, int count,
               std::string_view prefix = "f");

// The names of `dir` in the order the host's readdir returns them, without
// "." and "..".
std::vector<std::string> ReadOrder(const std::string& dir);

// `names`, each an entry of `dir`, rearranged into `dir`'s read order.
std::vector<std::string> InReadOrder(const std::string& dir,
                                     const std::vector<std::string>& names);

// What a child process left behind. `exitCode` is -1 when a signal ended it,
// and `signal` is then that signal.
struct ChildResult {
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// Forks; the child has standard output and standard error on pipes, runs
// `body` and exits with what it returns, flushing stdio first.
ChildResult RunInChild(const std::function<int()>& body);

// Exit status a child body returns when the host does not permit what the
// test needs; it writes the reason on standard error.
inline constexpr int kChildSkipped = 77;

// In a child: enters a mount namespace of its own, whose mounts do not
// propagate back and vanish with it. False, with the reason on standard
// error, where the host does not permit it.
bool EnterPrivateMountNamespace();

// Resource limits for a child; 0 leaves a limit as inherited.
struct Limits {
  rlim_t addressSpace = 0;
  rlim_t openFiles = 0;
};

// Sets the limits in the calling (child) process; false if the host refused.
bool ApplyLimits(const Limits& limits);

struct BinaryRun {
  std::vector<std::string> args;  // after the program name
  std::string cwd;                // empty: the test's own
  std::string locale = "C";       // LC_ALL of the child; empty: unset
  Limits limits;
  std::vector<std::string> env;  // further NAME=VALUE entries
};

// Runs the built veldrix with exactly LC_ALL and `env` in its environment.
ChildResult RunBinary(const BinaryRun& run);

// Scans the current directory as the current drive ("\\") and prints the
// tree to standard output with the code page 437 connectors, in the calling
// process. With `stackSize` non-zero the work runs in a thread with a stack
// of that many bytes. Returns 0.
int ScanCurrentDrive(std::size_t stackSize = 0);

// ScanCurrentDrive in a child that first moves into `dir` and applies
// `limits`.
ChildResult ListTree(const std::string& dir, const Limits& limits = {},
                     std::size_t stackSize = 0);

// The connector texts of the listing in code page 437, as the tests expect
// them (written here on their own, not taken from the program).
inline constexpr char kColumn[] = "\xB3   ";
inline constexpr char kBlank[] = "    ";
inline constexpr char kJunction[] = "\xC3\xC4\xC4\xC4";
inline constexpr char kCorner[] = "\xC0\xC4\xC4\xC4";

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
