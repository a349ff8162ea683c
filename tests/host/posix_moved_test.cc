// The host's directory search when a directory on the way down to the one
// being read moves, at descriptor limits that leave the walk one descriptor
// or a few: what was not moved is listed whole, what moved is listed whole
// or as 0 files, and the descriptor error never stands for a move.
//
// The search is driven in a child through DosFindFirst and DosFindNext, in
// the scan's order, reading directly, so the move falls at one known point:
// while the deepest directory is being read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/descend_rule.h"
#include "platform/dos_calls.h"
#include "platform/threads_setting.h"
#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

constexpr int kDepth = 30;

// One listing as the walk saw it.
struct Listed {
  std::string path;  // the program's form, "\\c1\\c2\\"
  std::uint16_t first = 0;
  int files = 0;
  std::string dirs;  // the subdirectories, each followed by '/'
  bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& listed, std::ostream* os) {
  *os << listed.path << " first " << listed.first << ", " << listed.files
      << " files, dirs " << listed.dirs;
}

// Walks the current drive depth first, as the scan does, calling `during`
// with each directory's path after its first entry. Ends, as the scan does,
// at the descriptor error; `listed` then ends with the directory that met it.
void Walk(const std::function<void(const std::string&)>& during,
          std::vector<Listed>& listed) {
  std::vector<std::vector<std::string>> pending;  // per level, reversed
  std::vector<std::string> paths = {"\\"};
  pending.emplace_back();
  for (;;) {
    const std::string path = paths.back();
    Listed& now = listed.emplace_back();
    now.path = path;
    HDIR handle = kNewHandle;
    FILEFINDBUF found;
    std::uint16_t count = 1;
    std::vector<std::string> dirs;
    std::uint16_t result = DosFindFirst((path + "*.*").c_str(), &handle, 0x37,
                                        &found, sizeof found, &count, 0);
    now.first = result;
    bool first = true;
    while (result == kNoError) {
      if (IsDescendedInto(found.attrFile, found.achName, false)) {
        dirs.push_back(found.achName);
        now.dirs += found.achName + "/";
      } else if ((found.attrFile & kAttrDirectory) == 0) {
        ++now.files;
      }
      if (first) during(path);
      first = false;
      count = 1;
      result = DosFindNext(handle, &found, sizeof found, &count);
    }
    DosFindClose(handle);
    if (now.first == kErrorTooManyOpenFiles) return;
    pending.back().assign(dirs.rbegin(), dirs.rend());
    while (!pending.empty() && pending.back().empty()) {
      pending.pop_back();
      paths.pop_back();
    }
    if (pending.empty()) return;
    paths.push_back(paths.back() + pending.back().back() + "\\");
    pending.back().pop_back();
    pending.emplace_back();
  }
}

std::vector<Listed> Parse(const std::string& text) {
  std::vector<Listed> listed;
  for (const std::string& line : Lines(text)) {
    Listed& one = listed.emplace_back();
    const std::size_t a = line.find('|');
    const std::size_t b = line.find('|', a + 1);
    const std::size_t c = line.find('|', b + 1);
    one.path = line.substr(0, a);
    one.first = static_cast<std::uint16_t>(std::stoi(line.substr(a + 1)));
    one.files = std::stoi(line.substr(b + 1));
    one.dirs = line.substr(c + 1);
  }
  return listed;
}

// Walks `root` in a child with the descriptors above standard error closed
// and the limit `openFiles` (0: as inherited), calling `during` once, after
// the first entry of `movedWhile`.
std::vector<Listed> WalkInChild(const std::string& root, rlim_t openFiles,
                                const std::string& movedWhile,
                                const std::function<void()>& move) {
  const ChildResult run = RunInChild([&] {
    if (chdir(root.c_str()) != 0) return 126;
    SetSearchThreads({.threads = 1});
    close_range(3, ~0u, 0);
    if (openFiles != 0) {
      const rlimit limit{openFiles, openFiles};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 126;
    }
    std::vector<Listed> listed;
    bool moved = false;
    Walk(
        [&](const std::string& path) {
          if (moved || path != movedWhile) return;
          moved = true;
          move();
        },
        listed);
    for (const Listed& one : listed) {
      std::printf("%s|%d|%d|%s\n", one.path.c_str(), one.first, one.files,
                  one.dirs.c_str());
    }
    return moved || movedWhile.empty() ? 0 : 125;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return Parse(run.out);
}

// Makes the empty directories `dir`/`first` and `dir`/`stem`... so that
// `dir` lists the second after the first, and returns the second's name.
// Names are tried until the host's read order puts them so, and `first` is
// made again after the other where that helps: a hashed order (ext4) puts
// some name after any other, while tmpfs lists the newest entry first.
std::string MakeDirsListedInOrder(const std::string& dir,
                                  const std::string& first,
                                  const std::string& stem) {
  const std::string firstPath = dir + "/" + first;
  MakeDir(firstPath);
  for (int k = 0; k < 64; ++k) {
    const std::string name = stem + std::string(k, 'x');
    MakeDir(dir + "/" + name);
    if (InReadOrder(dir, {first, name})[0] == first) return name;
    rmdir(firstPath.c_str());
    MakeDir(firstPath);
    if (InReadOrder(dir, {first, name})[0] == first) return name;
    rmdir((dir + "/" + name).c_str());
  }
  ADD_FAILURE() << "no name for " << stem << " comes after " << first;
  return stem;
}

// The chain c1 ... c30 below the root, each c<i> with a sibling that the
// host lists after it, holding x/f, so that the walk comes back up the whole
// chain after the deepest directory, "big", which holds a few files.
// `X` is an empty directory beside c15. Returns the path of c<k> for each k.
std::vector<std::string> MakeChainWithLaterSiblings(const std::string& root) {
  std::vector<std::string> levels = {root};
  for (int k = 1; k <= kDepth; ++k) {
    const std::string parent = levels.back();
    const std::string name = "c" + std::to_string(k);
    const std::string side =
        MakeDirsListedInOrder(parent, name, "s" + std::to_string(k));
    MakeDir(parent + "/" + side + "/x");
    MakeFile(parent + "/" + side + "/x/f");
    levels.push_back(parent + "/" + name);
  }
  MakeDir(levels[14] + "/X");
  MakeDir(levels.back() + "/big");
  MakeFiles(levels.back() + "/big", 3);
  return levels;
}

std::string ProgramPath(int depth) {
  std::string path = "\\";
  for (int k = 1; k <= depth; ++k) path += "c" + std::to_string(k) + "\\";
  return path;
}

// A listing the move may have changed: of the moved directory or of one
// below it, or of one of the directories the move put in its place.
bool Touched(const std::string& path, const std::vector<std::string>& moved) {
  for (const std::string& prefix : moved) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

void ExpectUntouchedListedWhole(const std::vector<Listed>& got,
                                const std::vector<Listed>& whole,
                                const std::vector<std::string>& moved) {
  std::vector<Listed> untouched;
  for (const Listed& one : whole) {
    if (!Touched(one.path, moved)) untouched.push_back(one);
  }
  std::vector<Listed> gotUntouched;
  for (const Listed& one : got) {
    EXPECT_NE(one.first, kErrorTooManyOpenFiles) << one.path;
    if (!Touched(one.path, moved)) gotUntouched.push_back(one);
  }
  // The root, c1 to c14, and the siblings s1 to s15 with their x.
  ASSERT_EQ(untouched.size(), 1u + 14 + 2 * 15);
  EXPECT_EQ(gotUntouched, untouched);
}

struct MoveCase {
  const char* what;
  rlim_t openFiles;
  bool exchange;  // c15 with X, else c15 one level up
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

class MovedAncestorTest : public testing::TestWithParam<MoveCase> {};

// Moved one level up, c15 is no longer where its children's ".." leads the
// working directory; exchanged with X, its name leads to X. Either way the
// walk must find its way from the drive's root to every directory that did
// not move.
TEST_P(MovedAncestorTest, WhatDidNotMoveIsListedWhole) {
  const MoveCase& c = GetParam();
  TempTree tree;
  const std::vector<std::string> levels =
      MakeChainWithLaterSiblings(tree.path());
  const std::vector<Listed> whole = WalkInChild(tree.path(), 0, "", [] {});
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(whole.back().path.find("\\s"), 0u);

  const std::string c15 = levels[14] + "/c15";
  const std::string x = levels[14] + "/X";
  const std::string up = levels[13] + "/c15";
  const std::vector<Listed> got =
      WalkInChild(tree.path(), c.openFiles, ProgramPath(kDepth) + "big\\", [&] {
        const int done = c.exchange ? renameat2(AT_FDCWD, c15.c_str(), AT_FDCWD,
                                                x.c_str(), RENAME_EXCHANGE)
                                    : rename(c15.c_str(), up.c_str());
        if (done != 0) std::perror("moving c15");
      });
  ExpectUntouchedListedWhole(got, whole,
                             {ProgramPath(15), ProgramPath(14) + "X\\"});
}

INSTANTIATE_TEST_SUITE_P(Limits, MovedAncestorTest,
                         testing::Values(MoveCase{"UpAt4", 4, false},
                                         MoveCase{"UpAt5", 5, false},
                                         MoveCase{"UpAt6", 6, false},
                                         MoveCase{"ExchangedAt4", 4, true},
                                         MoveCase{"ExchangedAt6", 6, true},
                                         MoveCase{"ExchangedAt8", 8, true},
                                         MoveCase{"ExchangedAt20", 20, true}),
                         [](const testing::TestParamInfo<MoveCase>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
}  // namespace host_test
