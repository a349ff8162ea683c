// What tests put in their temporary trees: directories and files one by one,
// and trees of the shapes the directory search must cope with. Deep ones are
// made relative to each parent's descriptor, so no path need reach their
// bottom. Each builder fails the test (ADD_FAILURE) when the host refuses,
// unless it says otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>

void MakeDir(const std::string& path);
void MakeFile(const std::string& path);
// Creates `count` empty files named `prefix` followed by a number.
void MakeFiles(const std::string& dir, int count,
               std::string_view prefix = "f");

// What MakeWideTree made.
struct TreeShape {
  int directories = 0;
  int files = 0;
};

// Fills `root` with about `directories` directories, `fanout` below each,
// breadth first, with names of varied length, and `filesPerDirectory` empty
// files in every directory but the root. Stops at the first refusal.
TreeShape MakeWideTree(const std::string& root, int directories, int fanout,
                       int filesPerDirectory);

// A spine of `depth` nested directories below `root`, the one at depth k
// named "level<k>". `atLevel` is called in each directory of the spine, with
// its descriptor and depth: the root's (0) first, the bottom's (`depth`)
// last.
void MakeSpine(const std::string& root, int depth,
               const std::function<void(int dirFd, int level)>& atLevel);

// A spine with a file "file" at every level above the bottom.
void MakeChain(const std::string& root, int depth);

// A spine with `filesAt(k)` files "f0", "f1"... at depth k.
void MakeChainWithFiles(const std::string& root, int depth,
                        const std::function<int(int level)>& filesAt);

// A comb: the chain, and beside every next level a side directory
// "side<k>" holding `sideFiles` files.
void MakeComb(const std::string& root, int depth, int sideFiles = 0);

// A comb with teeth two deep and no file on the spine: beside every next
// level, a side directory "side<k>" holding `sideFiles(k)` files and a
// directory "leaf<k>" that holds `leafFiles(k)`. A walk that holds no
// descriptors on its way down must come back up for each tooth.
void MakeCombWithLeaves(const std::string& root, int depth,
                        const std::function<int(int level)>& sideFiles,
                        const std::function<int(int level)>& leafFiles);

// The chain with `sides` empty side directories spread evenly along it:
// a few directories waiting here and there, never several at once.
void MakeChainWithSideBranches(const std::string& root, int depth, int sides);

// A full binary tree: every directory above depth `depth` holds a file and
// the subdirectories "0" and "1". Returns the directories below `root`.
int MakeBinaryTree(const std::string& root, int depth);

// A uniform fan-out: `fanOut` directories "d<k>" in every directory above
// depth `depth`, and `leafFiles` files in each at that depth. Returns the
// directories below `root`.
int MakeFanOut(const std::string& root, int fanOut, int depth, int leafFiles);

// `top` directories "top<k>", each holding `below` empty ones "d<j>" and
// `topFiles(k)` files (none without it).
void MakeBroadTree(const std::string& root, int top, int below,
                   const std::function<int(int k)>& topFiles = nullptr);

// A random tree, the same for the same seed and options: directories with
// files, symbolic links (to the parent, a directory), fifos, hidden
// directories and names of every kind the host allows; with `locked`,
// directories that cannot be read (mode 000) or whose entries cannot be
// reached (mode 0444: listed, but nothing in them can be looked up, as if
// they vanished). Root reads the locked ones all the same. Made breadth
// first until `maxDirs`; what the host refuses is left out.
struct RandomTree {
  int maxDirs = 1000;
  bool locked = true;
  int maxDepth = 7;
  int topFanOut = 6;  // most subdirectories at depths 0 and 1
  int fanOut = 3;     // most below that
  int maxFiles = 8;
};
void MakeRandomTree(const std::string& root, unsigned seed,
                    const RandomTree& shape);
