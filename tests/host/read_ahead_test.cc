// Read-ahead must not change a single byte of the listing: trees of every
// shape on a real disk are listed with it off and with every setting of
// VELDRIX_THREADS, and compared. Each comparison runs in a child process, so
// that it can give up root's privileges (unreadable directories are
// unreadable only without them), lower its descriptor limit or enter a mount
// namespace of its own.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "platform/dos_calls.h"
#include "platform/posix/dir_chain.h"
#include "platform/posix/read_ahead/fd_table.h"
#include "platform/posix/unique_fd.h"
#include "platform/threads_setting.h"
#include "tests/host/host_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/child_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"
#include "tests/support/watched_run.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"

namespace {

// VELDRIX_THREADS for the runs of the program that follow, which read it;
// nullptr unsets it.
void SetThreads(const char* value) {
  if (value == nullptr) {
    unsetenv("VELDRIX_THREADS");
  } else {
    setenv("VELDRIX_THREADS", value, 1);
  }
}

// The whole listing of the current directory, as the program writes it, with
// its exit status on the last line, read as VELDRIX_THREADS=`threads` says.
std::string ListCurrentDirectory(const char* threads) {
  SetThreads(threads);
  MemoryStream out;
  MemoryStream err;
  const char* argv[] = {"veldrix"};
  const int status = Run(1, argv, out.file(), err.file());
  SetThreads(nullptr);
  return out.text() + "status " + std::to_string(status) + "\n";
}

constexpr const char* kDirect = "1";

// Ways of reading to compare with reading directly: the automatic choice
// (which reads ahead on a warm tree whatever the disk says), and 2, 16 and
// the most workers whatever the disk.
const std::vector<const char*>& Settings() {
  static const std::vector<const char*> settings = {nullptr, "2", "16", "1024"};
  return settings;
}

// Lists `root` directly and at every setting; returns the number of settings
// that differed, and writes the first difference to standard error. With
// `lines` non-zero, reading directly must give that many lines, the status
// line included.
int CompareSettings(const std::string& root, int lines = 0) {
  if (chdir(root.c_str()) != 0) return 100;
  const std::string expected = ListCurrentDirectory(kDirect);
  int got = 0;
  for (char c : expected) got += c == '\n';
  if (lines != 0 && got != lines) {
    std::fprintf(stderr, "%d lines read directly instead of %d\n", got, lines);
    return 102;
  }
  int differing = 0;
  for (const char* setting : Settings()) {
    const std::string listing = ListCurrentDirectory(setting);
    if (listing == expected) continue;
    ++differing;
    std::size_t at = 0;
    while (at < listing.size() && at < expected.size() &&
           listing[at] == expected[at]) {
      ++at;
    }
    std::fprintf(stderr,
                 "VELDRIX_THREADS=%s differs at byte %zu:\n%.200s\n"
                 "instead of\n%.200s\n",
                 setting ? setting : "(unset)", at, listing.c_str() + at,
                 expected.c_str() + at);
  }
  return differing;
}

// Runs `body` in a child process, passes on what it wrote, and returns its
// exit status (or 200 + the signal that ended it).
int InChild(const std::function<int()>& body) {
  ChildSetup setup;
  setup.timeoutSeconds = 300;
  const ChildResult run = RunInChild(body, setup);
  std::fputs(run.out.c_str(), stdout);
  std::fputs(run.err.c_str(), stderr);
  if (run.timedOut) return 300;
  return run.exitCode >= 0 ? run.exitCode : 200 + run.signal;
}

// A directory bigger than any one listing 16 workers may hold, which the
// scan then reads itself, with a subdirectory after it.
void AddBigDirectory(const std::string& root) {
  const std::string big = root + "/big";
  MakeDir(big);
  MakeFiles(big, 20000, std::string(40, 'n'));
  MakeDir(big + "/sub");
}

struct ShapeCase {
  std::string name;
  std::function<void(const std::string& root)> build;
  // Descriptor limits to compare at; 0 leaves the inherited one. 32 is the
  // host's smallest; 67 and 72 leave read-ahead only a few of its own.
  std::vector<rlim_t> limits = {0};
  int lines = 0;  // of the direct listing with its status line; 0: unchecked
  // On one CPU: the workers of a fixed setting start late, after the scan
  // has read on for a while.
  bool oneCpu = false;
};

void PrintTo(const ShapeCase& shape, std::ostream* out) { *out << shape.name; }

std::vector<ShapeCase> ShapeCases() {
  std::vector<ShapeCase> cases;
  // Random trees with locked directories, bigger with each seed.
  for (unsigned seed = 1; seed <= 10; ++seed) {
    cases.push_back({"Random" + std::to_string(seed), [seed](const auto& root) {
                       MakeRandomTree(
                           root, seed,
                           {.maxDirs = 150 * static_cast<int>(seed)});
                       if (seed == 1) AddBigDirectory(root);
                     }});
  }
  cases.push_back(
      {"RandomAtScarceDescriptors",
       [](const auto& root) { MakeRandomTree(root, 77, {.maxDirs = 1500}); },
       {32, 67, 72}});
  // Lines: the root, the directories, the status line. The chain and the
  // comb go deeper than PATH_MAX.
  cases.push_back({"Chain",
                   [](const auto& root) { MakeChain(root, 4000); },
                   {32, 1024},
                   4000 + 2});
  cases.push_back({"Comb",
                   [](const auto& root) { MakeComb(root, 4000); },
                   {32, 1024},
                   8000 + 2});
  cases.push_back(
      {"ChainWithSideBranches",
       [](const auto& root) { MakeChainWithSideBranches(root, 3000, 36); },
       {0, 32},
       3000 + 36 + 2});
  cases.push_back({"BinaryTree",
                   [](const auto& root) { MakeBinaryTree(root, 12); },
                   {0, 32},
                   8190 + 2});
  cases.push_back({"BroadTree",
                   [](const auto& root) { MakeBroadTree(root, 400, 40); },
                   {0, 32},
                   16400 + 2});
  // Every listing but the leaves' leaves the scan 39 directories to hand
  // over, whatever the workers have read by then.
  cases.push_back({"FanOut40",
                   [](const auto& root) { MakeFanOut(root, 40, 3, 1); },
                   {0},
                   40 + 1600 + 64000 + 2});
  cases.push_back({"FanOutOnOneCpu",
                   [](const auto& root) { MakeFanOut(root, 30, 3, 1); },
                   {0, 32},
                   30 + 900 + 27000 + 2,
                   true});
  return cases;
}

class ReadAheadShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(ReadAheadShapeTest, ListsAsReadingDirectlyAtEverySetting) {
  const ShapeCase& shape = GetParam();
  TempTree tree;
  shape.build(tree.path());
  for (const rlim_t limit : shape.limits) {
    SCOPED_TRACE(testing::Message() << "descriptor limit " << limit);
    EXPECT_EQ(
        InChild([&] {
          const rlimit low = {limit, limit};
          cpu_set_t one;
          CPU_ZERO(&one);
          if (shape.oneCpu) {
            if (sched_getaffinity(0, sizeof one, &one) != 0) return 101;
            int first = 0;
            while (!CPU_ISSET(first, &one)) ++first;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
          }
          // Root reads every directory whatever its mode.
          if (!DropToUnprivilegedUser() ||
              (limit != 0 && setrlimit(RLIMIT_NOFILE, &low) != 0) ||
              (shape.oneCpu && sched_setaffinity(0, sizeof one, &one) != 0)) {
            return 101;
          }
          return CompareSettings(tree.path(), shape.lines);
        }),
        0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReadAheadShapeTest,
                         testing::ValuesIn(ShapeCases()),
                         [](const auto& info) { return info.param.name; });

// A foreign file system mounted inside the drive, and a bind mount that shows
// a directory inside itself: neither is read, with or without read-ahead.
TEST(ReadAheadTest, MountPointsAndLoopsListTheSame) {
  TempTree tree;
  MakeRandomTree(tree.path(), 5, {.maxDirs = 300});
  const std::string inner = tree.path() + "/mounts/inner";
  for (const std::string& dir :
       {tree.path() + "/mounts", inner, inner + "/loop",
        tree.path() + "/mounts/tmp"}) {
    MakeDir(dir);
  }
  const int status = InChild([&] {
    if (!EnterPrivateMountNamespace()) return 77;
    if (mount("none", (tree.path() + "/mounts/tmp").c_str(), "tmpfs", 0,
              nullptr) != 0 ||
        mkdir((tree.path() + "/mounts/tmp/sub").c_str(), 0755) != 0 ||
        mount((tree.path() + "/mounts").c_str(), (inner + "/loop").c_str(),
              nullptr, MS_BIND, nullptr) != 0) {
      return 77;
    }
    if (chdir(tree.path().c_str()) != 0) return 101;
    const std::string listing = ListCurrentDirectory("16");
    if (listing.find("tmp (has 0 files)\n") == std::string::npos ||
        listing.find("loop (has 0 files)\n") == std::string::npos ||
        listing.find("sub (") != std::string::npos) {
      std::fprintf(stderr, "%s", listing.c_str());
      return 102;
    }
    return CompareSettings(tree.path());
  });
  if (status == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(status, 0);
}

// Removes everything below `root`'s subdirectories, never following a
// symbolic link (the random trees hold links to their parents).
void RemoveGrandchildren(const std::string& root) {
  static thread_local std::size_t rootDepth;
  rootDepth = 0;
  for (char c : root) rootDepth += c == '/';
  nftw(
      root.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        std::size_t depth = 0;
        for (const char* c = path; *c != '\0'; ++c) depth += *c == '/';
        if (depth >= rootDepth + 2) remove(path);
        return 0;
      },
      16, FTW_PHYS | FTW_DEPTH);
}

// Directories removed while the walk runs: whatever each listing shows, the
// run ends normally, listing the root first.
TEST(ReadAheadTest, DirectoriesVanishingDuringTheWalkEndItNormally) {
  for (unsigned seed = 20; seed < 24; ++seed) {
    SCOPED_TRACE(seed);
    TempTree tree;
    MakeRandomTree(tree.path(), seed, {.maxDirs = 2000});
    EXPECT_EQ(InChild([&] {
                if (chdir(tree.path().c_str()) != 0) return 101;
                std::thread remover(RemoveGrandchildren, tree.path());
                const std::string listing = ListCurrentDirectory("16");
                remover.join();
                return listing.rfind("\\ (has ", 0) == 0 &&
                               listing.find("status 0\n") != std::string::npos
                           ? 0
                           : 102;
              }),
              0);
  }
}

TEST(ReadAheadTest, EveryThreadIsJoinedWhenTheScanReturns) {
  TempTree tree;
  // Nothing locked: as an ordinary user too the tree is large enough to be
  // read ahead.
  MakeRandomTree(tree.path(), 3, {.maxDirs = 800, .locked = false});
  EXPECT_EQ(InChild([&] {
              if (chdir(tree.path().c_str()) != 0) return 101;
              SetSearchThreads({.threads = 16});
              NodeTable table;
              if (ScanDrive(table, "\\", 1) != ScanEnd::kWhole) return 104;
              if (table.count() < 20) return 102;  // too few to read ahead
              return ReadAheadThreadsLeftAfterJoin(getpid()) == 0 ? 0 : 103;
            }),
            0);
}

// Lists the directory `pattern` names through the search, to its end, and
// returns the number of entries that the scan would see, not "." or "..".
int ListThroughSearch(const std::string& pattern) {
  HDIR handle = kNewHandle;
  FILEFINDBUF found;
  std::uint16_t count = 1;
  int entries = 0;
  std::uint16_t result = DosFindFirst(pattern.c_str(), &handle, 0x37, &found,
                                      sizeof found, &count, 0);
  while (result == kNoError) {
    entries += found.achName != "." && found.achName != "..";
    count = 1;
    result = DosFindNext(handle, &found, sizeof found, &count);
  }
  DosFindClose(handle);
  return entries;
}

// A walk cut short while its workers hold descriptors gives every one back:
// a root listing hands the root's subdirectories over, and the next one ends
// that walk and starts another. Left at the end are the search's own.
TEST(ReadAheadTest, EveryDescriptorIsClosedWhenAWalkIsCutShort) {
  TempTree tree;
  // Large enough that a worker is still deep inside it when the walk ends.
  MakeRandomTree(tree.path(), 5,
                 {.maxDirs = 8000,
                  .locked = false,
                  .maxDepth = 12,
                  .topFanOut = 8,
                  .fanOut = 5});
  const auto openDescriptors = [] {
    int open = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = readdir(dir)) open += entry->d_name[0] != '.';
    closedir(dir);
    return open;
  };
  EXPECT_EQ(InChild([&] {
              if (chdir(tree.path().c_str()) != 0) return 101;
              SetSearchThreads({.threads = 16});
              const int before = openDescriptors();
              for (int walk = 0; walk < 20; ++walk) {
                if (ListThroughSearch("\\*.*") < 8) return 102;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              // A step the walk does not expect ends the last.
              ListThroughSearch("\\no such directory\\*.*");
              return openDescriptors() <= before + kMaxHeldDescriptors ? 0
                                                                       : 103;
            }),
            0);
}

// On a chain the scan reads every directory itself: no worker is ever
// started, even when 16 are allowed. The first listing with enough
// subdirectories waiting, beside the one the scan reads next, starts them,
// once the scan has read eight itself.
TEST(ReadAheadTest, NoThreadStartsForAChain) {
  TempTree tree;
  MakeChain(tree.path(), 50);
  std::string fork = tree.path();
  for (int k = 1; k <= 8; ++k) fork += "/level" + std::to_string(k);
  for (int k = 0; k < 16; ++k) {
    ASSERT_EQ(mkdir((fork + "/other" + std::to_string(k)).c_str(), 0755), 0);
  }
  EXPECT_EQ(InChild([&] {
              if (chdir(tree.path().c_str()) != 0) return 101;
              SetSearchThreads({.threads = 16});
              std::string pattern = "\\";
              for (int k = 0; k < 8; ++k) {
                if (ListThroughSearch(pattern + "*.*") != 2) return 102;
                if (ReadAheadThreadsLeftAfterJoin(getpid()) != 0) return 103;
                pattern += "level" + std::to_string(k + 1) + "\\";
              }
              // level8: a file, level9 and the others.
              if (ListThroughSearch(pattern + "*.*") != 18) return 104;
              return CountReadAheadThreadsOf(getpid()) > 0 ? 0 : 105;
            }),
            0);
}

// Pidfds in the descriptor table of thread `task` of process `pid`, and
// whether the thread is a read-ahead worker.
struct TableSeen {
  bool worker = false;
  int pidfds = 0;
};

TableSeen SeeTable(pid_t pid, const std::string& task) {
  TableSeen seen;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task/" + task;
  char name[32] = {};
  const UniqueFd comm(open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
  seen.worker = comm.valid() && read(comm.get(), name, sizeof name - 1) > 0 &&
                std::string(name) == "read-ahead\n";
  DIR* fds = opendir((dir + "/fd").c_str());
  if (fds == nullptr) return seen;
  while (const dirent* entry = readdir(fds)) {
    char target[64] = {};
    const std::string link = dir + "/fd/" + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target) == "anon_inode:[pidfd]") {
      ++seen.pidfds;
    }
  }
  closedir(fds);
  return seen;
}

// A worker with a table of its own keeps pidfds of other threads there,
// which the process's table, the scan's, never shows; with unshare refused
// every worker reads with the process's table, and no pidfd is opened at all.
TEST(ReadAheadTest, WorkersReadWithTablesOfTheirOwnUnlessUnshareIsRefused) {
  if (!read_ahead::TablesOfTheirOwn()) {
    GTEST_SKIP() << "this host grants threads no tables of their own";
  }
  if (!UnshareRefusalHolds()) GTEST_SKIP() << kUnshareRefusalUnsupported;
  TempTree tree;
  MakeBroadTree(tree.path(), 400, 40);
  ProgramRun run;
  run.directory = tree.path();
  run.environment = {"VELDRIX_THREADS=16"};
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "unshare refused" : "tables of their own");
    run.limits.refuseUnshare = refused;
    bool own = false;
    bool pidfds = false;
    Watch watch;
    watch.whileReadingAhead = [&](pid_t pid) {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      DIR* dir = opendir(tasks.c_str());
      if (dir == nullptr) return false;
      int workerPidfds = 0;
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const TableSeen seen = SeeTable(pid, entry->d_name);
        pidfds = pidfds || seen.pidfds > 0;
        if (seen.worker) workerPidfds += seen.pidfds;
      }
      closedir(dir);
      // The thread whose id is the process's holds the process's table.
      own = own || (workerPidfds > 0 &&
                    SeeTable(pid, std::to_string(pid)).pidfds == 0);
      return own;
    };
    const WatchedRun watched = WatchProgram(VELDRIX_BINARY, run, watch);
    ASSERT_EQ(DescribeEnd(watched.end), "exit 0") << watched.end.err;
    ASSERT_GT(watched.mostReadAheadThreads, 0);
    EXPECT_EQ(own, !refused);
    EXPECT_TRUE(!refused || !pidfds) << "a pidfd opened with unshare refused";
  }
}

}  // namespace
