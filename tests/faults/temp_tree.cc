/*
 * Gives tests a temporary directory that is removed afterwards unless a test failed, and fills a
 * directory with a repeatable tree of numbered directories and empty files.
 */
#include "tests/faults/temp_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base
                                                                     : "/tmp") +
                        "/veldrix-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards; on
  // failure path_ is not assigned.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  if (testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  std::error_code ignored;
  // The error_code overload reports failures without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

// Builds breadth first from a queue of parents. With 4 directories and a fanout of 2, the root
// gets d0_ and d1_a, then d0_ gets d2_ab and d3_abc. A failed call returns the counts reached so
// far, so callers can compare them with what they asked for.
TreeShape BuildTree(const std::string& root, int directories, int fanout,
                    int filesPerDirectory) {
  static const char kFiller[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  TreeShape shape;
  std::deque<std::string> parents = {root};
  while (shape.directories < directories && !parents.empty()) {
    const std::string parent = parents.front();
    parents.pop_front();
    for (int k = 0; k < fanout && shape.directories < directories; ++k) {
      const int serial = shape.directories;
      const std::string name = "d" + std::to_string(serial) + "_" +
                               std::string(kFiller, serial % 30);
      const std::string path = parent + "/" + name;
      if (mkdir(path.c_str(), 0755) != 0) return shape;
      ++shape.directories;
      for (int f = 0; f < filesPerDirectory; ++f) {
        const std::string file = path + "/f" + std::to_string(f);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return shape;
        close(fd);
        ++shape.files;
      }
      parents.push_back(path);
    }
  }
  return shape;
}
