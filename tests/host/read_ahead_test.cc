// Read-ahead must not change a single byte of the listing: random trees on a
// real disk are listed with it off and on (in several shapes), and compared.
// Each comparison runs in a child process, so that it can give up root's
// privileges (unreadable directories are unreadable only without them),
// lower its descriptor limit or enter a mount namespace of its own.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "platform/posix/ahead_tree.h"
#include "platform/dos_calls.h"
#include "tests/host/host_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"

namespace {

// Names of every kind the host allows: spaces, UTF-8, a backslash, long
// ones, and ones beginning with a period.
const char* const kNames[] = {
    "a",    "DOS",      "two words", "f\xc3\xbcr",  "back\\slash",
    ".dot", "x.y.z",    "-dash",     "UPPER lower", "\xe2\x94\x82pipe",
    "tab\t", "nl\nname", "012345678901234567890123456789012345678901234567"};

std::string RandomName(std::mt19937& rng, int serial) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kNames) - 1);
  return std::string(kNames[pick(rng)]) + std::to_string(serial);
}

// Builds a random tree below `root`: directories with files, symbolic links
// (one to a directory), fifos, hidden directories, and, with `locked`,
// directories that cannot be read (mode 000) or whose entries cannot be
// reached (mode 0444: listed, but nothing in them can be looked up, as if
// they vanished). Root reads the locked ones all the same.
void MakeRandomTree(const std::string& root, unsigned seed, int maxDirs,
                    bool locked = true) {
  std::mt19937 rng(seed);
  std::vector<std::pair<std::string, int>> todo{{root, 0}};
  std::vector<std::pair<std::string, mode_t>> modes;
  int dirs = 0;
  int serial = 0;
  for (std::size_t next = 0; next < todo.size(); ++next) {
    const auto [dir, depth] = todo[next];
    std::uniform_int_distribution<int> fanOut(0, depth < 2 ? 6 : 3);
    std::uniform_int_distribution<int> fileCount(0, 8);
    std::uniform_int_distribution<int> percent(0, 99);
    const int files = fileCount(rng);
    for (int k = 0; k < files; ++k) {
      const std::string path = dir + "/" + RandomName(rng, ++serial);
      const int kind = percent(rng);
      if (kind < 5) {
        (void)!symlink("..", path.c_str());
      } else if (kind < 8) {
        mkfifo(path.c_str(), 0644);
      } else {
        close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
      }
    }
    const int children = dirs < maxDirs && depth < 7 ? fanOut(rng) : 0;
    for (int k = 0; k < children; ++k, ++dirs) {
      const std::string path = dir + "/" + RandomName(rng, ++serial);
      if (mkdir(path.c_str(), 0755) != 0) continue;
      const int kind = percent(rng);
      if (kind < 4) modes.emplace_back(path, 0);
      if (kind >= 4 && kind < 7) modes.emplace_back(path, 0444);
      todo.emplace_back(path, depth + 1);
    }
  }
  if (!locked) return;
  // Deepest first, so a parent's mode does not stop its children's change.
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
    chmod(it->first.c_str(), it->second);
  }
}

// A chain of `depth` directories made with *at calls, deeper than PATH_MAX.
void MakeChain(const std::string& root, int depth) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int k = 0; k < depth && fd >= 0; ++k) {
    const std::string name = "level" + std::to_string(k);
    mkdirat(fd, name.c_str(), 0755);
    close(openat(fd, "file", O_CREAT | O_WRONLY, 0644));
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  if (fd >= 0) close(fd);
}

// A comb: a chain of `depth` directories, each with a file and a side
// directory beside the next level, so that every listing shows two
// subdirectories.
void MakeComb(const std::string& root, int depth) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int k = 0; k < depth && fd >= 0; ++k) {
    const std::string name = "level" + std::to_string(k);
    mkdirat(fd, name.c_str(), 0755);
    mkdirat(fd, ("side" + std::to_string(k)).c_str(), 0755);
    close(openat(fd, "file", O_CREAT | O_WRONLY, 0644));
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  if (fd >= 0) close(fd);
}

// VELDRIX_THREADS for the runs that follow; nullptr unsets it.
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
// (which reads ahead on a warm tree whatever the disk says), and 2 and 16
// workers whatever the disk.
const std::vector<const char*>& Shapes() {
  static const std::vector<const char*> shapes = {nullptr, "2", "16"};
  return shapes;
}

// Lists `root` directly and in every shape; returns the number of shapes
// that differed, and writes the first difference to standard error.
int CompareShapes(const std::string& root) {
  if (chdir(root.c_str()) != 0) return 100;
  const std::string expected = ListCurrentDirectory(kDirect);
  int differing = 0;
  for (const char* shape : Shapes()) {
    const std::string got = ListCurrentDirectory(shape);
    if (got == expected) continue;
    ++differing;
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
      ++at;
    }
    std::fprintf(stderr, "VELDRIX_THREADS=%s differs at byte %zu:\n%.200s\n"
                 "instead of\n%.200s\n", shape ? shape : "(unset)", at,
                 got.c_str() + at, expected.c_str() + at);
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

// Root reads every directory whatever its mode; the comparison is made as
// an ordinary user.
bool DropPrivileges() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
         setuid(65534) == 0;
}

TEST(ReadAheadTest, RandomTreesListTheSameWithAndWithoutIt) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    TempTree tree;
    MakeRandomTree(tree.path(), seed, 150 * static_cast<int>(seed));
    if (seed == 1) {
      // Bigger than any one listing 16 workers may hold: the scan reads it.
      const std::string big = tree.path() + "/big";
      mkdir(big.c_str(), 0755);
      const std::string name(40, 'n');
      for (int k = 0; k < 20000; ++k) {
        close(open((big + "/" + name + std::to_string(k)).c_str(),
                   O_CREAT | O_WRONLY, 0644));
      }
      mkdir((big + "/sub").c_str(), 0755);
    }
    EXPECT_EQ(InChild([&] {
                return DropPrivileges() ? CompareShapes(tree.path()) : 101;
              }),
              0);
  }
}

TEST(ReadAheadTest, ScarceDescriptorsListTheSame) {
  // A limit that leaves read-ahead only a few descriptors of its own.
  for (rlim_t limit : {rlim_t{32}, rlim_t{67}, rlim_t{72}}) {
    SCOPED_TRACE(limit);
    TempTree tree;
    MakeRandomTree(tree.path(), 77, 1500);
    EXPECT_EQ(InChild([&] {
                const struct rlimit low = {limit, limit};
                if (!DropPrivileges() || setrlimit(RLIMIT_NOFILE, &low) != 0) {
                  return 101;
                }
                return CompareShapes(tree.path());
              }),
              0);
  }
}

TEST(ReadAheadTest, DeepChainsAndCombsListTheSameAtAnyDescriptorLimit) {
  for (bool comb : {false, true}) {
  TempTree tree;
  if (comb) {
    MakeComb(tree.path(), 4000);
  } else {
    MakeChain(tree.path(), 4000);
  }
  for (rlim_t limit : {rlim_t{32}, rlim_t{1024}}) {
    SCOPED_TRACE(testing::Message() << (comb ? "comb " : "chain ") << limit);
    EXPECT_EQ(InChild([&] {
                const struct rlimit low = {limit, limit};
                if (setrlimit(RLIMIT_NOFILE, &low) != 0 ||
                    chdir(tree.path().c_str()) != 0) {
                  return 101;
                }
                const std::string listing = ListCurrentDirectory("16");
                int lines = 0;
                for (char c : listing) lines += c == '\n';
                // root, chain, sides, status
                if (lines != (comb ? 8000 : 4000) + 2) return 102;
                return CompareShapes(tree.path());
              }),
              0);
  }
  }
}

// A foreign file system mounted inside the drive, and a bind mount that shows
// a directory inside itself: neither is read, with or without read-ahead.
TEST(ReadAheadTest, MountPointsAndLoopsListTheSame) {
  TempTree tree;
  MakeRandomTree(tree.path(), 5, 300);
  const std::string inner = tree.path() + "/mounts/inner";
  ASSERT_EQ(std::system(("mkdir -p '" + inner + "/loop' '" + tree.path() +
                         "/mounts/tmp'").c_str()),
            0);
  const int status = InChild([&] {
    if (!host_test::EnterPrivateMountNamespace()) return 77;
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
    return CompareShapes(tree.path());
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
    MakeRandomTree(tree.path(), seed, 2000);
    EXPECT_EQ(InChild([&] {
                if (chdir(tree.path().c_str()) != 0) return 101;
                std::thread remover(RemoveGrandchildren, tree.path());
                const std::string listing =
                    ListCurrentDirectory("16");
                remover.join();
                return listing.rfind("\\ (has ", 0) == 0 &&
                               listing.find("status 0\n") != std::string::npos
                           ? 0
                           : 102;
              }),
              0);
  }
}

// Threads named "read-ahead" in process `pid`.
int CountReadAheadThreadsOf(pid_t pid) {
  int tasks = 0;
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(taskDir.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char name[32] = {};
      const std::string path = taskDir + "/" + entry->d_name + "/comm";
      if (std::FILE* comm = std::fopen(path.c_str(), "r")) {
        tasks += std::fgets(name, sizeof name, comm) != nullptr &&
                 std::string(name) == "read-ahead\n";
        std::fclose(comm);
      }
    }
    closedir(dir);
  }
  return tasks;
}

TEST(ReadAheadTest, EveryThreadIsJoinedWhenTheScanReturns) {
  TempTree tree;
  // Nothing locked: as an ordinary user too the tree is large enough to be
  // read ahead.
  MakeRandomTree(tree.path(), 3, 800, false);
  EXPECT_EQ(InChild([&] {
              if (chdir(tree.path().c_str()) != 0) return 101;
              SetThreads("16");
              NodeTable table;
              if (ScanDrive(table, "\\", 1) != ScanEnd::kWhole) return 104;
              if (table.count() < 20) return 102;  // too few to read ahead
              return CountReadAheadThreadsOf(getpid()) == 0 ? 0 : 103;
            }),
            0);
}

// Runs the built program in `dir` with the automatic choice, watching its
// threads from outside until it ends; returns the most read-ahead threads
// seen at once, or -1 if it did not end with status 0.
int MostReadAheadThreadsWhileListing(const std::string& dir) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(null, 1);
    dup2(null, 2);
    char program[] = VELDRIX_BINARY;
    char* argv[] = {program, nullptr};
    char locale[] = "LC_ALL=C";
    char* envp[] = {locale, nullptr};
    execve(program, argv, envp);
    _exit(127);
  }
  int most = 0;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    most = std::max(most, CountReadAheadThreadsOf(pid));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? most : -1;
}

// A tree wide enough to take the program a good part of a second.
void MakeWideTree(const std::string& root) {
  for (int k = 0; k < 400; ++k) {
    const std::string top = root + "/top" + std::to_string(k);
    mkdir(top.c_str(), 0755);
    for (int j = 0; j < 40; ++j) {
      mkdir((top + "/d" + std::to_string(j)).c_str(), 0755);
    }
  }
}

// On this machine's disk and on tmpfs, a warm tree is read ahead: the
// automatic choice trusts what the first reads take, not the disk's
// rotational flag. (A disk that really seeks cannot be had here; that
// branch is the decision table's.)
TEST(ReadAheadTest, AutomaticChoiceReadsAheadOnTheDiskAndOnTmpfs) {
  TempTree onDisk;
  MakeWideTree(onDisk.path());
  EXPECT_GT(MostReadAheadThreadsWhileListing(onDisk.path()), 0);

  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  TempTree onTmpfs("/dev/shm");
  MakeWideTree(onTmpfs.path());
  EXPECT_GT(MostReadAheadThreadsWhileListing(onTmpfs.path()), 0);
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

// On a chain the scan reads every directory itself: no worker is ever
// started, even when 16 are allowed. The first listing with two
// subdirectories starts them.
TEST(ReadAheadTest, NoThreadStartsForAChain) {
  TempTree tree;
  MakeChain(tree.path(), 50);
  const std::string fork = tree.path() + "/level0/level1/level2/level3";
  ASSERT_EQ(mkdir((fork + "/other").c_str(), 0755), 0);
  EXPECT_EQ(InChild([&] {
              if (chdir(tree.path().c_str()) != 0) return 101;
              SetThreads("16");
              std::string pattern = "\\";
              for (int k = 0; k < 4; ++k) {
                if (ListThroughSearch(pattern + "*.*") != 2) return 102;
                if (CountReadAheadThreadsOf(getpid()) != 0) return 103;
                pattern += "level" + std::to_string(k) + "\\";
              }
              // level3: a file, level4 and other.
              if (ListThroughSearch(pattern + "*.*") != 3) return 104;
              return CountReadAheadThreadsOf(getpid()) > 0 ? 0 : 105;
            }),
            0);
}

// Workers take the directory the scan will need first.
TEST(ReadAheadTest, OrderOfNeedIsDepthFirst) {
  AheadDir root;
  // Gives `dir` the children A, B and C, with nodes for the first `made`.
  const auto giveThree = [](AheadDir& dir, int made) {
    ChildNames names;
    for (const char* name : {"A", "B", "C"}) AddChildName(names, name);
    TakeChildNames(dir, names);
    std::vector<AheadDir*> nodes;
    for (int k = 0; k < made; ++k) {
      nodes.push_back(&MakeNextChild(dir, AheadState::kScan));
    }
    return nodes;
  };
  const std::vector<AheadDir*> top = giveThree(root, 3);
  const std::vector<AheadDir*> belowA = giveThree(*top[0], 3);
  const std::vector<AheadDir*> belowAC = giveThree(*belowA[2], 2);
  ASSERT_EQ(belowAC[1]->name, std::string("B"));
  // In the scan's order: A, A\A, A\B, A\C, A\C\A, A\C\B, B, C.
  const std::vector<const AheadDir*> order = {
      top[0], belowA[0], belowA[1], belowA[2], belowAC[0], belowAC[1],
      top[1], top[2]};
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t j = 0; j < order.size(); ++j) {
      SCOPED_TRACE(testing::Message() << i << " vs " << j);
      EXPECT_EQ(ComesBefore(order[i], order[j]), i < j);
    }
  }
  // A child without a node yet, A\C\C, has its place between A\C\B and B.
  const AheadDir* const parent = belowA[2];
  EXPECT_TRUE(ComesBefore(belowAC[1]->parent, belowAC[1]->sibling, parent, 2));
  EXPECT_TRUE(ComesBefore(parent, 2, top[1]->parent, top[1]->sibling));
  EXPECT_FALSE(ComesBefore(parent, 2, belowA[2]->parent, belowA[2]->sibling));
  FreeBelow(root);
}

}  // namespace
