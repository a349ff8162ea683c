// Fresh temporary directories on the real disk, and builders for the trees
// that tests put in them.
#pragma once

#include <string>
#include <string_view>

// The folder new trees go in by default: $TMPDIR, else /tmp.
std::string TempBase();

// A new directory under `base` (by default TempBase()) that every
// user may enter. When
// the object goes, it is removed with everything in it, whether the test
// passed or failed, modes that lock its owner out included. With
// VELDRIX_KEEP_TEST_TREES set in the environment it is kept instead, and its
// path printed, to look at. A failure to make or remove it fails the test.
class TempTree {
 public:
  explicit TempTree(const char* base = nullptr);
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

// What BuildTree made.
struct TreeShape {
  int directories = 0;
  int files = 0;
};

// Fills `root` with about `directories` directories, `fanout` below each,
// breadth first, with names of varied length, and `filesPerDirectory` empty
// files in every directory but the root. Stops at the first refusal.
TreeShape BuildTree(const std::string& root, int directories, int fanout,
                    int filesPerDirectory);
