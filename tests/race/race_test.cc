// The program scanning a tree that another process keeps changing: it must
// neither crash nor hang, must end with status 0, and must print a
// well-formed tree with no directory twice under one parent.
//
// The changing process never reuses a name, so a name seen twice under one
// parent can only come from the program, not from a directory read that saw
// an entry both before and after it moved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/listing_check.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"
#include "tests/support/watched_run.h"

namespace {

constexpr int kMaxRuns = 100;
constexpr auto kMaxTime = std::chrono::seconds(20);
constexpr int kMutatorSeconds = 60;  // it stops by itself even if orphaned
// Standard error ends with it when nothing went wrong.
constexpr char kNotice[] = "Please wait....now scanning disk...\n\n";

volatile sig_atomic_t stopMutating = 0;

void StopMutating(int) { stopMutating = 1; }

// Creates, renames, moves and removes directories and files below `root`
// until told to stop, then reports how many changes took effect.
[[noreturn]] void Mutate(const std::string& root,
                         std::vector<std::string> directories, int report) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGTERM, StopMutating);
  alarm(kMutatorSeconds);
  signal(SIGALRM, StopMutating);
  std::mt19937 random(12345);
  long serial = 0;
  long changes = 0;
  std::vector<std::string> files;
  const auto fresh = [&](const std::string& parent, const char* kind) {
    return parent + "/" + kind + std::to_string(serial++);
  };
  const auto pick = [&](std::vector<std::string>& list) -> std::string& {
    return list[random() % list.size()];
  };
  while (stopMutating == 0) {
    std::string& dir = pick(directories);
    bool done = false;
    switch (random() % 7) {
      case 0: {
        const std::string made = fresh(dir, "n");
        done = mkdir(made.c_str(), 0755) == 0;
        if (done) directories.push_back(made);
        break;
      }
      case 1: {
        const std::string made = fresh(dir, "f");
        const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        done = fd >= 0;
        if (done) {
          close(fd);
          files.push_back(made);
        }
        break;
      }
      case 2: {  // a new name in the same parent
        if (dir == root) break;
        const std::string renamed = fresh(dir.substr(0, dir.rfind('/')), "r");
        done = rename(dir.c_str(), renamed.c_str()) == 0;
        if (done) dir = renamed;
        break;
      }
      case 3: {  // moved below another directory, under a new name
        if (dir == root) break;
        const std::string moved = fresh(pick(directories), "m");
        done = rename(dir.c_str(), moved.c_str()) == 0;
        if (done) dir = moved;
        break;
      }
      case 4:
        done = dir != root && rmdir(dir.c_str()) == 0;
        break;
      case 5:
        if (!files.empty()) done = unlink(pick(files).c_str()) == 0;
        break;
      default: {  // a short-lived chain, gone again at once
        const std::string top = fresh(dir, "c");
        const std::string below = top + "/inner";
        done = mkdir(top.c_str(), 0755) == 0 && mkdir(below.c_str(), 0755) == 0;
        rmdir(below.c_str());
        rmdir(top.c_str());
      }
    }
    if (done) ++changes;
  }
  (void)!write(report, &changes, sizeof changes);
  _exit(0);
}

TEST(RaceTest, ScanOfAChangingTreeStaysWellFormed) {
  TempTree dir;
  ASSERT_FALSE(dir.path().empty());
  const TreeShape shape = MakeWideTree(dir.path(), 6000, 12, 1);
  ASSERT_EQ(shape.directories, 6000);
  std::vector<std::string> directories = {dir.path()};
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_directory()) directories.push_back(entry.path().string());
  }

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t mutator = fork();
  ASSERT_GE(mutator, 0);
  if (mutator == 0) {
    close(report[0]);
    Mutate(dir.path(), directories, report[1]);
  }
  close(report[1]);

  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  int readingAhead = 0;
  std::size_t lines = 0;
  ProgramRun options;
  options.directory = dir.path();
  Watch watch;
  watch.keepOutput = true;
  while (runs < kMaxRuns &&
         std::chrono::steady_clock::now() - start < kMaxTime) {
    // Read ahead by the automatic choice and by a fixed number of workers in
    // turn, so that the walk's threads race the changes too.
    options.environment.clear();
    if (runs % 2 == 1) options.environment.push_back("VELDRIX_THREADS=16");
    const WatchedRun watched = WatchProgram(VELDRIX_BINARY, options, watch);
    const ChildResult& result = watched.end;
    ++runs;
    readingAhead += watched.mostReadAheadThreads > 0;
    SCOPED_TRACE("run " + std::to_string(runs));
    ASSERT_EQ(DescribeEnd(result), "exit 0") << result.err;
    ASSERT_TRUE(result.err.ends_with(kNotice)) << result.err;
    ASSERT_EQ(CheckListing(result.out, "\\"), "");
    for (char c : result.out) lines += c == '\n';
  }

  kill(mutator, SIGTERM);
  long changes = 0;
  const bool reported =
      read(report[0], &changes, sizeof changes) == sizeof changes;
  close(report[0]);
  int status = 0;
  waitpid(mutator, &status, 0);
  EXPECT_TRUE(reported);
  EXPECT_GT(changes, runs) << "the tree hardly changed while it was scanned";
  EXPECT_GT(readingAhead, 0) << "no run read ahead";
  std::printf(
      "race: %d runs, %d reading ahead, %zu lines checked, %ld changes to the "
      "tree\n",
      runs, readingAhead, lines, changes);
  testing::Test::RecordProperty("runs", runs);
  testing::Test::RecordProperty("changes", std::to_string(changes));
}

}  // namespace
