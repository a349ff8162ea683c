// Builds the benchmark corpora: seeded, so every run makes the same trees,
// and made entirely with *at() calls, so no depth is too deep for it.
//
//   make_corpus DIR [NAME...]
//
// NAME is one of wide, huge, deep, linear-small (same shape as huge, a tenth
// of its directories), chain (100,000 levels), siblings (1,000,000
// directories in one), binary (a full binary tree, 131,071 directories with
// the root, 2 files in each), fanout60 (every directory 60 subdirectories,
// 3 levels deep: 219,660 directories below the root, one file in each leaf
// and none elsewhere), comb (a 3,000-level chain with one empty side
// directory and one file at every level) and sparse-chain (a 3,000-level
// chain with three dozen side directories, some with a small tree below);
// without a NAME all are made. A corpus whose directory
// already exists is left alone, so the command can be run again cheaply.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t n) {
    return static_cast<std::uint32_t>(Next() % n);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

enum class Kind { kBranching, kChain, kFull, kFullLeaves, kComb, kSparseChain };

struct Shape {
  const char* name;
  std::uint64_t seed;
  std::int64_t directories;  // exact total, root not counted (branching)
  int depth;                 // levels below the root
  int maxFiles;              // files per directory: uniform 0..maxFiles
  double dotShare;           // share of directories named with a leading '.'
  Kind kind;
  std::uint32_t fanOut = 0;  // subdirectories of each directory (full trees)
};

constexpr Shape kShapes[] = {
    {"wide", 1, 100000, 6, 20, 0.01, Kind::kBranching},
    {"huge", 2, 1000000, 6, 1, 0.01, Kind::kBranching},
    {"linear-small", 2, 100000, 6, 1, 0.01, Kind::kBranching},
    {"deep", 3, 3000, 3000, 2, 0.0, Kind::kChain},
    {"chain", 4, 100000, 100000, 0, 0.0, Kind::kChain},
    {"siblings", 5, 1000000, 1, 0, 0.0, Kind::kBranching},
    // maxFiles is the exact count in the full trees and the comb.
    {"binary", 6, 0, 16, 2, 0.0, Kind::kFull, 2},
    {"fanout60", 9, 0, 3, 1, 0.0, Kind::kFullLeaves, 60},
    {"comb", 7, 0, 3000, 1, 0.0, Kind::kComb},
    {"sparse-chain", 8, 0, 3000, 2, 0.0, Kind::kSparseChain},
};

// Pieces a name is made of: ASCII, a space, and a few UTF-8 characters of
// two, three and four bytes. None is a control character or a slash.
// clang-format off
constexpr const char* kPieces[] = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "A", "B", "C", "D", "E", "F", "G", "H", "K", "M", "N", "P", "R",
    "S", "T", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "-",
    "_", " ", " ", " ", "\xC3\xA9", "\xC3\xBC", "\xC3\x9F", "\xC3\xB8",
    "\xCE\xBB", "\xD0\x96", "\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE2\x82\xAC",
    "\xF0\x9F\x8C\xB2"};
// clang-format on
constexpr std::uint32_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// A name of 3 to 20 characters that does not begin with a period.
void MakeName(Random& random, bool dot, std::string& name) {
  name.clear();
  if (dot) name += '.';
  const std::uint32_t length = 3 + random.Below(18);
  while (name.size() < length || name.size() < 3) {
    name += kPieces[random.Below(kPieceCount)];
  }
}

[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "make_corpus: %s '%s': %s\n", what, name.c_str(),
               std::strerror(errno));
  std::exit(1);
}

// Creates a directory with a fresh name below `parent`, retrying on a clash.
void MakeDirectory(int parent, Random& random, bool dot, std::string& name) {
  for (;;) {
    MakeName(random, dot, name);
    if (mkdirat(parent, name.c_str(), 0755) == 0) return;
    if (errno != EEXIST) Fail("mkdirat", name);
  }
}

void MakeFileCount(int dir, Random& random, std::uint32_t files,
                   std::string& name) {
  for (std::uint32_t i = 0; i < files; ++i) {
    for (;;) {
      MakeName(random, false, name);
      if (mknodat(dir, name.c_str(), S_IFREG | 0644, 0) == 0) break;
      if (errno != EEXIST) Fail("mknodat", name);
    }
  }
}

void MakeFiles(int dir, Random& random, int maxFiles, std::string& name) {
  MakeFileCount(dir, random, random.Below(maxFiles + 1), name);
}

int OpenDirectory(int parent, const std::string& name) {
  const int fd =
      openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("openat", name);
  return fd;
}

// The fan-out f with f + f^2 + ... + f^depth some way above `total`, so the
// cap on the count is reached only in the last subtrees.
double FanOut(std::int64_t total, int depth) {
  double low = 1.0, high = 1000.0;
  for (int i = 0; i < 100; ++i) {
    const double mid = (low + high) / 2;
    double sum = 0, power = 1;
    for (int d = 0; d < depth; ++d) sum += (power *= mid);
    (sum < total * 1.15 ? low : high) = mid;
  }
  return low;
}

// A directory whose subdirectories are still to be made.
struct Frame {
  int fd;
  int level;
  std::uint32_t children;
};

void MakeBranching(int root, const Shape& shape, Random& random) {
  const double fanOut = FanOut(shape.directories, shape.depth);
  auto childrenOf = [&](int level) -> std::uint32_t {
    if (level >= shape.depth) return 0;
    // One level: every directory a child of the root.
    if (shape.depth == 1) return static_cast<std::uint32_t>(shape.directories);
    // Uniform around f, rounded at random so the mean stays f; narrow near
    // the root, where a draw would scale the whole tree.
    const double spread = level < 2 ? 0.2 : 1.0;
    const double pick = (1 - spread / 2 + spread * random.Unit()) * fanOut;
    const double whole = std::floor(pick);
    return static_cast<std::uint32_t>(whole) +
           (random.Unit() < pick - whole ? 1 : 0);
  };
  std::string name;
  std::int64_t made = 0;
  std::vector<Frame> stack{{root, 0, childrenOf(0)}};
  MakeFiles(root, random, shape.maxFiles, name);
  while (!stack.empty() && made < shape.directories) {
    Frame& frame = stack.back();
    if (frame.children == 0) {
      if (frame.fd != root) close(frame.fd);
      stack.pop_back();
      continue;
    }
    --frame.children;
    const bool dot = random.Unit() < shape.dotShare;
    MakeDirectory(frame.fd, random, dot, name);
    ++made;
    const int fd = OpenDirectory(frame.fd, name);
    MakeFiles(fd, random, shape.maxFiles, name);
    // Dot-directories stay leaves: they are never listed, so what would
    // lie below them would only blur the comparison.
    if (dot) {
      close(fd);
    } else {
      stack.push_back({fd, frame.level + 1, childrenOf(frame.level + 1)});
    }
  }
  for (const Frame& frame : stack) {
    if (frame.fd != root) close(frame.fd);
  }
  std::printf("%s: %lld directories\n", shape.name,
              static_cast<long long>(made));
}

void MakeChain(int root, const Shape& shape, Random& random) {
  std::string name;
  int fd = dup(root);
  for (int level = 0; level < shape.depth; ++level) {
    MakeFiles(fd, random, shape.maxFiles, name);
    MakeDirectory(fd, random, false, name);
    const int below = OpenDirectory(fd, name);
    close(fd);
    fd = below;
  }
  close(fd);
  std::printf("%s: %d levels\n", shape.name, shape.depth);
}

// Every directory has fanOut subdirectories down to the last level, and
// exactly maxFiles files: every directory, or with `leavesOnly` the last
// level's alone.
void MakeFull(int root, const Shape& shape, Random& random, bool leavesOnly) {
  std::string name;
  std::vector<Frame> stack{{root, 0, shape.fanOut}};
  const auto filesAt = [&](int level) {
    return leavesOnly && level < shape.depth
               ? 0u
               : static_cast<std::uint32_t>(shape.maxFiles);
  };
  MakeFileCount(root, random, filesAt(0), name);
  std::int64_t made = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.children == 0) {
      if (frame.fd != root) close(frame.fd);
      stack.pop_back();
      continue;
    }
    --frame.children;
    MakeDirectory(frame.fd, random, false, name);
    ++made;
    const int fd = OpenDirectory(frame.fd, name);
    const int level = frame.level + 1;
    MakeFileCount(fd, random, filesAt(level), name);
    stack.push_back({fd, level, level < shape.depth ? shape.fanOut : 0u});
  }
  std::printf("%s: %lld directories\n", shape.name,
              static_cast<long long>(made));
}

// A chain whose every level also holds maxFiles files and one empty
// directory beside the next level: as much to share out as a chain can
// have, none of it worth a thread.
void MakeComb(int root, const Shape& shape, Random& random) {
  std::string name;
  int fd = dup(root);
  for (int level = 0; level < shape.depth; ++level) {
    MakeFileCount(fd, random, shape.maxFiles, name);
    MakeDirectory(fd, random, false, name);
    MakeDirectory(fd, random, false, name);
    const int below = OpenDirectory(fd, name);
    close(fd);
    fd = below;
  }
  close(fd);
  std::printf("%s: %d levels\n", shape.name, shape.depth);
}

// One to three directories of up to three files each, `levels` deep.
void MakeSmallTree(int dir, Random& random, int levels, std::string& name) {
  const std::uint32_t count = 1 + random.Below(3);
  for (std::uint32_t i = 0; i < count; ++i) {
    MakeDirectory(dir, random, false, name);
    const int fd = OpenDirectory(dir, name);
    MakeFiles(fd, random, 3, name);
    if (levels > 1) MakeSmallTree(fd, random, levels - 1, name);
    close(fd);
  }
}

// A chain with a few side directories at levels drawn at random, each with
// one to five files and, every other one on average, a small tree below.
void MakeSparseChain(int root, const Shape& shape, Random& random) {
  constexpr int kSides = 36;
  std::vector<bool> side(shape.depth, false);
  for (int placed = 0; placed < kSides;) {
    const std::uint32_t level = random.Below(shape.depth);
    if (!side[level]) {
      side[level] = true;
      ++placed;
    }
  }
  std::string name;
  int fd = dup(root);
  for (int level = 0; level < shape.depth; ++level) {
    MakeFiles(fd, random, shape.maxFiles, name);
    if (side[level]) {
      MakeDirectory(fd, random, false, name);
      const int sideFd = OpenDirectory(fd, name);
      MakeFileCount(sideFd, random, 1 + random.Below(5), name);
      if (random.Below(2) == 0) {
        MakeSmallTree(sideFd, random, 1 + random.Below(3), name);
      }
      close(sideFd);
    }
    MakeDirectory(fd, random, false, name);
    const int below = OpenDirectory(fd, name);
    close(fd);
    fd = below;
  }
  close(fd);
  std::printf("%s: %d levels, %d side directories\n", shape.name, shape.depth,
              kSides);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: make_corpus DIR [NAME...]\n"
                 "NAME: wide huge deep linear-small chain siblings binary "
                 "fanout60 comb sparse-chain\n");
    return 2;
  }
  if (mkdir(argv[1], 0755) != 0 && errno != EEXIST) Fail("mkdir", argv[1]);
  const int base = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) Fail("open", argv[1]);
  for (const Shape& shape : kShapes) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; ++i)
      wanted |= std::strcmp(argv[i], shape.name) == 0;
    if (!wanted) continue;
    struct stat st;
    if (fstatat(base, shape.name, &st, 0) == 0) {
      std::printf("%s: exists, kept\n", shape.name);
      continue;
    }
    // Built under a temporary name and renamed when whole, so a corpus that
    // exists is always complete.
    const std::string partial = std::string(shape.name) + ".partial";
    if (mkdirat(base, partial.c_str(), 0755) != 0) Fail("mkdirat", partial);
    const int root = OpenDirectory(base, partial);
    Random random{shape.seed};
    switch (shape.kind) {
      case Kind::kBranching:
        MakeBranching(root, shape, random);
        break;
      case Kind::kChain:
        MakeChain(root, shape, random);
        break;
      case Kind::kFull:
        MakeFull(root, shape, random, false);
        break;
      case Kind::kFullLeaves:
        MakeFull(root, shape, random, true);
        break;
      case Kind::kComb:
        MakeComb(root, shape, random);
        break;
      case Kind::kSparseChain:
        MakeSparseChain(root, shape, random);
        break;
    }
    close(root);
    if (renameat(base, partial.c_str(), base, shape.name) != 0) {
      Fail("renameat", partial);
    }
  }
  close(base);
  return 0;
}
