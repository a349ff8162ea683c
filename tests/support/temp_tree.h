// Fresh temporary directories on the real disk; tree_shapes.h fills them.
#pragma once

#include <string>
#include <string_view>

// The folder new trees go in by default: $TMPDIR, else /tmp.
std::string TempBase();

// A new directory under `base` (by default TempBase()) that every user may
// enter. When the object goes, it is removed with everything in it, whether the
// test passed or failed, modes that lock its owner out included. With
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
