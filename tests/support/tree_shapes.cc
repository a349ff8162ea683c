/*
 * Builds directory trees on disk, mostly by calls relative to an open directory descriptor. Small
 * helpers make one entry each and report a refusal through ADD_FAILURE; their false or invalid
 * result tells the caller to stop there. MakeSpine drives the deep shapes: it walks down one level
 * at a time and hands each level's descriptor to a callback that adds files or side directories.
 * The wide and the random tree work through a queue of path strings instead, and the random one
 * passes over refusals without a report. The root must exist beforehand, since it is opened or
 * built in but not made.
 */
#include "tests/support/tree_shapes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace {

// Reads errno as it stands, so it must run before another call can change it.
std::string Errno(std::string_view what, std::string_view name) {
  return std::string(what) + " " + std::string(name) + ": " +
         std::strerror(errno);
}

// Reports nothing itself, so callers check valid(). O_DIRECTORY makes the open fail on anything
// but a directory.
UniqueFd OpenDirAt(int parent, const char* name) {
  return UniqueFd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A name that already exists counts as a refusal too, so a shape cannot silently merge with an
// older one.
bool MakeDirAt(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), 0755) == 0) return true;
  ADD_FAILURE() << Errno("mkdir", name);
  return false;
}

bool MakeFileAt(int parent, const std::string& name) {
  // O_EXCL refuses an existing name, which keeps two entries of one shape from ending up as a
  // single file.
  const UniqueFd fd(openat(parent, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.valid()) return true;
  ADD_FAILURE() << Errno("create", name);
  return false;
}

// Files `prefix` followed by 0, 1... up to the first refusal.
void MakeFilesAt(int dirFd, int count, std::string_view prefix = "f") {
  std::string name;
  for (int k = 0; k < count; ++k) {
    name.assign(prefix);
    name += std::to_string(k);
    if (!MakeFileAt(dirFd, name)) return;
  }
}

// The directory `name` made in `parent` and opened; not valid if either
// failed, the failure reported.
UniqueFd MakeAndOpenDirAt(int parent, const std::string& name) {
  if (!MakeDirAt(parent, name)) return UniqueFd();
  UniqueFd dir = OpenDirAt(parent, name.c_str());
  if (!dir.valid()) ADD_FAILURE() << Errno("open", name);
  return dir;
}

// `depth` is the number of levels still to make; at 0 the directory stays empty. Depth 2 gives 6
// directories and 3 files: one in the root and one in each of its two children. Each level of the
// recursion keeps its descriptor open, so depth is bound by the descriptor limit.
void MakeTreeAt(int dirFd, int depth) {
  if (depth == 0 || !MakeFileAt(dirFd, "file")) return;
  for (const char* name : {"0", "1"}) {
    const UniqueFd child = MakeAndOpenDirAt(dirFd, name);
    if (!child.valid()) return;
    MakeTreeAt(child.get(), depth - 1);
  }
}

// Names of every kind the host allows: spaces, UTF-8, a backslash, long
// ones, and ones beginning with a period.
const char* const kNames[] = {
    "a",
    "DOS",
    "two words",
    "f\xc3\xbcr",
    "back\\slash",
    ".dot",
    "x.y.z",
    "-dash",
    "UPPER lower",
    "\xe2\x94\x82pipe",
    "tab\t",
    "nl\nname",
    "012345678901234567890123456789012345678901234567"};

// The serial keeps names distinct even when the same entry of kNames is picked twice, provided the
// caller passes a new one each time.
std::string RandomName(std::mt19937& rng, int serial) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kNames) - 1);
  return std::string(kNames[pick(rng)]) + std::to_string(serial);
}

}  // namespace

void MakeDir(const std::string& path) { MakeDirAt(AT_FDCWD, path); }

void MakeFile(const std::string& path) { MakeFileAt(AT_FDCWD, path); }

void MakeFiles(const std::string& dir, int count, std::string_view prefix) {
  const UniqueFd dirFd = OpenDirAt(AT_FDCWD, dir.c_str());
  if (!dirFd.valid()) {
    ADD_FAILURE() << Errno("open", dir);
    return;
  }
  MakeFilesAt(dirFd.get(), count, prefix);
}

TreeShape MakeWideTree(const std::string& root, int directories, int fanout,
                       int filesPerDirectory) {
  static const char kFiller[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  TreeShape shape;
  std::deque<std::string> parents = {root};
  // The queue gives the breadth-first order: 5 directories with a fanout of 2 put d0 and d1 in the
  // root, d2 and d3 in d0, and d4 in d1. A fanout of 0 empties the queue and ends the loop with
  // nothing made.
  while (shape.directories < directories && !parents.empty()) {
    const std::string parent = parents.front();
    parents.pop_front();
    for (int k = 0; k < fanout && shape.directories < directories; ++k) {
      const int serial = shape.directories;
      // The suffix takes the first 0 to 29 characters of kFiller, which has 36, so the read stays
      // inside it. Serial 4 gives "d4_abcd".
      const std::string path = parent + "/d" + std::to_string(serial) + "_" +
                               std::string(kFiller, serial % 30);
      const UniqueFd dir = MakeAndOpenDirAt(AT_FDCWD, path);
      if (!dir.valid()) return shape;
      ++shape.directories;
      for (int f = 0; f < filesPerDirectory; ++f) {
        if (!MakeFileAt(dir.get(), "f" + std::to_string(f))) return shape;
        ++shape.files;
      }
      parents.push_back(path);
    }
  }
  return shape;
}

// The descriptor passed to `atLevel` is only lent: it is replaced on the way down, so the callback
// must not close or keep it. A callback cannot stop the walk either; what fails inside one leaves
// the spine going on.
void MakeSpine(const std::string& root, int depth,
               const std::function<void(int dirFd, int level)>& atLevel) {
  UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; dir.valid(); ++level) {
    atLevel(dir.get(), level);
    if (level == depth) return;
    const std::string name = "level" + std::to_string(level + 1);
    if (!MakeDirAt(dir.get(), name)) return;
    // The child is opened through the old descriptor before the assignment replaces it, so the
    // spine does not gather open descriptors as it gets deeper.
    dir = OpenDirAt(dir.get(), name.c_str());
  }
  // Reached only when the root or a new level could not be opened; a refused mkdir has already
  // reported itself.
  ADD_FAILURE() << Errno("open a level below", root);
}

void MakeChain(const std::string& root, int depth) {
  MakeSpine(root, depth, [depth](int dirFd, int level) {
    if (level < depth) MakeFileAt(dirFd, "file");
  });
}

void MakeChainWithFiles(const std::string& root, int depth,
                        const std::function<int(int level)>& filesAt) {
  MakeSpine(root, depth,
            [&](int dirFd, int level) { MakeFilesAt(dirFd, filesAt(level)); });
}

// With depth 2 the root gets side0/leaf0, level1 gets side1/leaf1, and level2 stays empty.
void MakeCombWithLeaves(const std::string& root, int depth,
                        const std::function<int(int level)>& sideFiles,
                        const std::function<int(int level)>& leafFiles) {
  MakeSpine(root, depth, [&](int dirFd, int level) {
    if (level == depth) return;
    const UniqueFd side =
        MakeAndOpenDirAt(dirFd, "side" + std::to_string(level));
    if (!side.valid()) return;
    MakeFilesAt(side.get(), sideFiles(level));
    const UniqueFd leaf =
        MakeAndOpenDirAt(side.get(), "leaf" + std::to_string(level));
    if (leaf.valid()) MakeFilesAt(leaf.get(), leafFiles(level));
  });
}

void MakeComb(const std::string& root, int depth, int sideFiles) {
  MakeSpine(root, depth, [=](int dirFd, int level) {
    if (level == depth || !MakeFileAt(dirFd, "file")) return;
    const UniqueFd side =
        MakeAndOpenDirAt(dirFd, "side" + std::to_string(level));
    if (side.valid()) MakeFilesAt(side.get(), sideFiles);
  });
}

void MakeChainWithSideBranches(const std::string& root, int depth, int sides) {
  // Depth 10 with 4 sides gives a spacing of 2, so the odd levels qualify; the check of level /
  // every drops level 9 and leaves 1, 3, 5 and 7. Without sides the spacing only avoids a division
  // by zero. More sides than levels gives one per level.
  const int every = sides > 0 ? std::max(1, depth / sides) : depth + 1;
  MakeSpine(root, depth, [=](int dirFd, int level) {
    if (level == depth) return;
    MakeFileAt(dirFd, "file");
    if (level % every == every / 2 && level / every < sides) {
      MakeDirAt(dirFd, "side" + std::to_string(level));
    }
  });
}

int MakeBinaryTree(const std::string& root, int depth) {
  const UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    ADD_FAILURE() << Errno("open", root);
    return 0;
  }
  MakeTreeAt(dir.get(), depth);
  // The sum 2 + 4 + ... + 2^depth, so 14 for depth 3. It follows from `depth` and is not a count
  // of what was made.
  return (2 << depth) - 2;
}

namespace {

void MakeFanOutAt(int dirFd, int fanOut, int depth, int leafFiles) {
  if (depth == 0) {
    MakeFilesAt(dirFd, leafFiles);
    return;
  }
  for (int k = 0; k < fanOut; ++k) {
    const UniqueFd child = MakeAndOpenDirAt(dirFd, "d" + std::to_string(k));
    if (!child.valid()) return;
    MakeFanOutAt(child.get(), fanOut, depth - 1, leafFiles);
  }
}

}  // namespace

int MakeFanOut(const std::string& root, int fanOut, int depth, int leafFiles) {
  const UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    ADD_FAILURE() << Errno("open", root);
    return 0;
  }
  MakeFanOutAt(dir.get(), fanOut, depth, leafFiles);
  int directories = 0;
  // Adds up the width of each level: a fan-out of 3 and depth 2 give 3 + 9 = 12.
  for (int level = 0, width = 1; level < depth; ++level) {
    width *= fanOut;
    directories += width;
  }
  return directories;
}

void MakeBroadTree(const std::string& root, int top, int below,
                   const std::function<int(int k)>& topFiles) {
  const UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) ADD_FAILURE() << Errno("open", root);
  for (int k = 0; k < top && dir.valid(); ++k) {
    const UniqueFd topFd =
        MakeAndOpenDirAt(dir.get(), "top" + std::to_string(k));
    if (!topFd.valid()) return;
    // An empty std::function tests false, which is how the default of nullptr means no files.
    if (topFiles) MakeFilesAt(topFd.get(), topFiles(k));
    for (int j = 0; j < below; ++j) {
      if (!MakeDirAt(topFd.get(), "d" + std::to_string(j))) return;
    }
  }
}

// The order of the draws from `rng` decides the tree, so adding, dropping or moving one changes
// what every seed yields.
void MakeRandomTree(const std::string& root, unsigned seed,
                    const RandomTree& shape) {
  std::mt19937 rng(seed);
  std::vector<std::pair<std::string, int>> todo{{root, 0}};
  std::vector<std::pair<std::string, mode_t>> modes;
  int dirs = 0;
  int serial = 0;
  for (std::size_t next = 0; next < todo.size(); ++next) {
    const auto [dir, depth] = todo[next];
    std::uniform_int_distribution<int> fanOut(
        0, depth < 2 ? shape.topFanOut : shape.fanOut);
    std::uniform_int_distribution<int> fileCount(0, shape.maxFiles);
    std::uniform_int_distribution<int> percent(0, 99);
    const int files = fileCount(rng);
    for (int k = 0; k < files; ++k) {
      const std::string path = dir + "/" + RandomName(rng, ++serial);
      const int kind = percent(rng);
      // Out of 100 draws, 0 to 4 make a symbolic link, 5 to 7 a fifo, and the rest a plain file.
      if (kind < 5) {
        (void)!symlink("..", path.c_str());
      } else if (kind < 8) {
        mkfifo(path.c_str(), 0644);
      } else {
        const UniqueFd made(
            open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      }
    }
    // The limit is checked once per parent, so the total can pass it: at 999 of 1000, a parent
    // with 3 children ends at 1002.
    const int children =
        dirs < shape.maxDirs && depth < shape.maxDepth ? fanOut(rng) : 0;
    for (int k = 0; k < children; ++k, ++dirs) {
      const std::string path = dir + "/" + RandomName(rng, ++serial);
      if (mkdir(path.c_str(), 0755) != 0) continue;
      // Modes are only noted here, since a directory locked now could not be filled later. The
      // draw is made whether or not `locked` is set, so both settings give the same names and
      // shape for a seed.
      const int kind = percent(rng);
      if (kind < 4) modes.emplace_back(path, 0);
      if (kind >= 4 && kind < 7) modes.emplace_back(path, 0444);
      todo.emplace_back(path, depth + 1);
    }
  }
  if (!shape.locked) return;
  // Deepest first, so a parent's mode does not stop its children's change.
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
    chmod(it->first.c_str(), it->second);
  }
}
