// Fresh temporary directories holding generated trees, for tests that run
// the program on a real disk.
#pragma once

#include <string>

// A new directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes, unless the running test has failed: then it is kept
// and its path printed, to look at.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What BuildTree made.
struct TreeShape {
  int directories = 0;
  int files = 0;
};

// Fills `root` with about `directories` directories, `fanout` below each,
// breadth first, with names of varied length, and `filesPerDirectory` empty
// files in every directory but the root.
TreeShape BuildTree(const std::string& root, int directories, int fanout,
                    int filesPerDirectory);
