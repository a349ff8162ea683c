#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/child_process.h"

namespace {

std::string Errno(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Runs a command of the host's own tools; "" on success, else its output.
std::string Tool(const char* const* argv) {
  const ChildResult run = RunInChild([argv] {
    execvp(argv[0], const_cast<char* const*>(argv));
    std::perror(argv[0]);
    return 127;
  });
  return run.exitCode == 0 ? "" : DescribeEnd(run) + ": " + run.err;
}

}  // namespace

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

TempTree::TempTree(const char* base) {
  std::string pattern = base != nullptr && *base != '\0' ? base : TempBase();
  pattern += "/veldrix-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << Errno("mkdtemp " + pattern);
    return;
  }
  path_ = pattern;
  // A test that gives up root's privileges must still reach its tree.
  if (chmod(path_.c_str(), 0755) != 0) ADD_FAILURE() << Errno("chmod " + path_);
}

TempTree::~TempTree() {
  if (path_.empty()) return;
  if (std::getenv("VELDRIX_KEEP_TEST_TREES") != nullptr) {
    std::fprintf(stderr, "kept the test tree %s\n", path_.c_str());
    return;
  }
  // Directories of mode 000 or 0444 are opened up first, so that their
  // owner can remove what is in them; rm copes with trees deeper than
  // PATH_MAX, which nftw does not.
  const char* chmodArgs[] = {"chmod", "-R",          "u+rwx",
                             "--",    path_.c_str(), nullptr};
  const char* rmArgs[] = {"rm", "-rf",         "--one-file-system",
                          "--", path_.c_str(), nullptr};
  std::string problem = Tool(chmodArgs);
  if (problem.empty()) problem = Tool(rmArgs);
  if (!problem.empty())
    ADD_FAILURE() << "removing " << path_ << ": " << problem;
}

std::string TempTree::operator/(std::string_view relative) const {
  std::string path = path_;
  path += '/';
  path += relative;
  return path;
}
