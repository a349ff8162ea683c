// -L and -a on real trees: what the scan lists, and what the host's search,
// read-ahead's workers included, reads to list it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/run.h"
#include "tests/host/host_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/watched_run.h"

namespace host_test {
namespace {

int AllowedCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The last name of `path`.
std::string LastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name the tree below gives its directories deeper than level 2 alone.
bool IsDeeperName(const std::string& name) {
  return name.size() > 1 && name[0] == 'd' &&
         name.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Levels 1 and 2 small ("top<k>", then "mid<j>" in each; a dot-directory
// ".top" among them and ".mid" in each), and below every directory of level
// 2 two levels more of "d<k>" with files, and ".deep", which workers find:
// most of the tree lies deeper.
struct TopHeavyTree {
  static constexpr int kTops = 6;
  static constexpr int kMids = 40;
  TempTree tree;
  TopHeavyTree() {
    std::vector<std::string> mids;
    for (int k = 0; k <= kTops; ++k) {
      const std::string top =
          tree / (k == kTops ? std::string(".top") : "top" + std::to_string(k));
      MakeDir(top);
      for (int j = 0; j < kMids; ++j)
        mids.push_back(top + "/mid" + std::to_string(j));
      mids.push_back(top + "/.mid");
    }
    for (const std::string& mid : mids) {
      MakeDir(mid);
      MakeFiles(mid, 1);
      MakeFanOut(mid, 4, 2, 2);
      MakeDir(mid + "/.deep");
    }
  }
};

struct LevelCase {
  const char* name;
  std::vector<std::string> args;
  const char* threads;  // VELDRIX_THREADS, nullptr for unset
  bool all;             // -a among `args`
  bool twoLevels;       // -L 2 among them
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class LevelReadsTest : public testing::TestWithParam<LevelCase> {};

// Whatever reads ahead, no directory below the last level is opened, nor a
// dot-directory without -a; the listing is that of reading directly.
TEST_P(LevelReadsTest, NothingBelowTheLastLevelIsOpened) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own threads open files, and trace";
#endif
  if (*ProgramEmulator() != '\0') {
    GTEST_SKIP() << "the emulator's opens are not the program's";
  }
  const LevelCase& c = GetParam();
  if (c.threads == nullptr && AllowedCpus() < 2) {
    GTEST_SKIP() << "on one CPU the automatic choice starts no thread";
  }
  const TopHeavyTree top;
  ProgramRun run;
  run.directory = top.tree.path();
  run.args = c.args;
  run.environment = {"VELDRIX_THREADS=1"};
  const ChildResult direct = RunProgram(VELDRIX_BINARY, run);
  ASSERT_EQ(DescribeEnd(direct), "exit 0") << direct.err;
  // The root, the tops, their mids, and the 4 + 16 below each mid.
  const int tops = TopHeavyTree::kTops + c.all;
  const int mids = tops * (TopHeavyTree::kMids + c.all);
  const int listed = 1 + tops + mids * (c.twoLevels ? 1 : 1 + 20 + c.all);
  EXPECT_EQ(static_cast<int>(Lines(direct.out).size()), listed);

  run.environment.clear();
  if (c.threads != nullptr) {
    run.environment = {std::string("VELDRIX_THREADS=") + c.threads};
  }
  const OpenedNames traced = TraceOpenedNames(VELDRIX_BINARY, run);
  if (!traced.traced) GTEST_SKIP() << traced.end.err;
  ASSERT_FALSE(traced.unread);
  ASSERT_EQ(DescribeEnd(traced.end), "exit 0") << traced.end.err;
  EXPECT_TRUE(SameListing(traced.end.out, direct.out));
  int deeper = 0;
  int dotted = 0;
  int byWorkers = 0;
  for (const OpenedNames::Open& open : traced.opens) {
    const std::string name = LastName(open.name);
    deeper += IsDeeperName(name) || name == ".deep";
    dotted += name == ".top" || name == ".mid" || name == ".deep";
    byWorkers += !open.byScan && name.starts_with("mid");
  }
  std::printf(
      "%zu opens, %d of them deeper than level 2, %d of directories "
      "at level 2 by workers\n",
      traced.opens.size(), deeper, byWorkers);
  if (c.twoLevels) {
    EXPECT_EQ(deeper, 0);
  }
  // Each directory listed is opened about once: the scan opens by name
  // again a directory whose listing a worker served, held in the worker's
  // table, when it must read below it itself, which on a loaded machine can
  // be a few in a hundred. Beside them a run opens no more than a few files
  // (libraries, /proc, /sys).
  EXPECT_LE(static_cast<int>(traced.opens.size()), listed + listed / 25 + 40);
  EXPECT_EQ(dotted > 0, c.all);
  // Read-ahead ran, or the test shows nothing.
  if (std::string(c.threads == nullptr ? "" : c.threads) != "1") {
    EXPECT_GT(byWorkers, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LevelReadsTest,
    testing::Values(
        LevelCase{"TwoLevelsAutomatic", {"-L", "2"}, nullptr, false, true},
        LevelCase{"TwoLevelsSixteen", {"-L", "2"}, "16", false, true},
        LevelCase{"TwoLevelsDirect", {"--level=2"}, "1", false, true},
        LevelCase{
            "AllTwoLevelsAutomatic", {"-a", "-L", "2"}, nullptr, true, true},
        LevelCase{
            "AllTwoLevelsSixteen", {"-a", "--level", "2"}, "16", true, true},
        LevelCase{"WholeSixteen", {}, "16", false, false},
        LevelCase{"AllSixteen", {"-a"}, "16", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One line of a listing in the C locale: the level its connector shows, the
// name and the count.
using Entry = std::tuple<int, std::string, int>;

std::set<Entry> Entries(const std::string& listing) {
  std::set<Entry> entries;
  for (const std::string& line : Lines(listing)) {
    std::size_t at = 0;
    int level = 0;
    while (at + 4 <= line.size() && (line.compare(at, 4, "|   ") == 0 ||
                                     line.compare(at, 4, "    ") == 0)) {
      at += 4;
      ++level;
    }
    if (line.compare(at, 4, "+---") == 0 || line.compare(at, 4, "\\---") == 0) {
      at += 4;
      ++level;
    }
    const std::size_t has = line.rfind(" (has ");
    if (has == std::string::npos || has < at) {
      entries.insert({-1, line, 0});
      continue;
    }
    entries.insert(
        {level, line.substr(at, has - at), std::atoi(line.c_str() + has + 6)});
  }
  return entries;
}

// The run with `args`, in the current directory, read as VELDRIX_THREADS
// `threads` says, in the C locale.
std::string ListHere(std::vector<const char*> args, const char* threads) {
  if (threads == nullptr) {
    unsetenv("VELDRIX_THREADS");
  } else {
    setenv("VELDRIX_THREADS", threads, 1);
  }
  setenv("LC_ALL", "C", 1);
  args.insert(args.begin(), "veldrix");
  MemoryStream out;
  MemoryStream err;
  const int status =
      Run(static_cast<int>(args.size()), args.data(), out.file(), err.file());
  return out.text() + "status " + std::to_string(status) + "\n";
}

// Dot-directories at every level, with names no terminal should see whole,
// and one that is the mount point of another file system: -a lists each as
// any other, but the mount point is not entered; -L cuts every branch alike;
// and read-ahead lists what reading directly does.
TEST(OptionsTest, DotDirectoriesWithHostileNamesAndAMountPoint) {
  TempTree tree;
  MakeFile(tree / ".dotfile");
  for (const char* dir : {".config", ".config/.cache", ".config/.cache/.deep",
                          ".config/plain", ".\x1B[2J", ".\x1B[2J/inner",
                          ".bad\xFF", ".mnt", "visible", "visible/.hidden",
                          "visible/.hidden/below", "visible/.hidden/below/d"}) {
    MakeDir(tree / dir);
  }
  MakeFiles(tree / ".config", 2);
  MakeFiles(tree / ".config/.cache", 1);
  MakeFiles(tree / ".\x1B[2J", 1);
  MakeFiles(tree / "visible/.hidden", 3);
  const std::set<Entry> top = {{0, "\\", 1}, {1, "visible", 0}};
  const std::set<Entry> firstLevel = {{0, "\\", 1},    {1, ".config", 2},
                                      {1, ".?[2J", 1}, {1, ".bad?", 0},
                                      {1, ".mnt", 0},  {1, "visible", 0}};
  std::set<Entry> twoLevels = firstLevel;
  twoLevels.insert(
      {{2, ".cache", 1}, {2, "plain", 0}, {2, "inner", 0}, {2, ".hidden", 3}});
  std::set<Entry> threeLevels = twoLevels;
  threeLevels.insert({{3, ".deep", 0}, {3, "below", 0}});
  std::set<Entry> all = threeLevels;
  all.insert({4, "d", 0});
  const std::set<Entry> status = {{-1, "status 0", 0}};
  struct Case {
    std::vector<const char*> args;
    std::set<Entry> entries;
  };
  const std::vector<Case> cases = {
      {{}, top},
      {{"-L", "1"}, top},
      {{"-a", "-L", "1"}, firstLevel},
      {{"-a", "--level=2"}, twoLevels},
      {{"-L", "3", "-a"}, threeLevels},
      {{"--all"}, all},
  };
  const ChildResult child = RunInChild([&] {
    // Where no mount can be made, .mnt is an empty directory, which lists
    // the same: the rest still holds.
    if (EnterPrivateMountNamespace() &&
        mount("none", (tree / ".mnt").c_str(), "tmpfs", 0, nullptr) == 0) {
      MakeDir(tree / ".mnt/.sub");
      MakeFiles(tree / ".mnt", 4);
    } else {
      std::printf("no mount point: it is not entered, untested\n");
    }
    if (chdir(tree.path().c_str()) != 0) return 101;
    int failed = 0;
    for (const Case& c : cases) {
      std::string words;
      for (const char* word : c.args) words += std::string(word) + " ";
      const std::string direct = ListHere(c.args, "1");
      std::set<Entry> want = c.entries;
      want.insert(status.begin(), status.end());
      if (Entries(direct) != want) {
        std::fprintf(stderr, "%s: listed\n%s", words.c_str(), direct.c_str());
        ++failed;
      }
      for (const char* threads :
           {static_cast<const char*>(nullptr), "2", "16"}) {
        const std::string ahead = ListHere(c.args, threads);
        if (ahead != direct) {
          std::fprintf(stderr, "%s at %s:\n%s", words.c_str(),
                       threads == nullptr ? "unset" : threads, ahead.c_str());
          ++failed;
        }
      }
    }
    return failed;
  });
  std::fputs(child.out.c_str(), stdout);
  EXPECT_EQ(DescribeEnd(child), "exit 0") << child.err;
}

}  // namespace
}  // namespace host_test
