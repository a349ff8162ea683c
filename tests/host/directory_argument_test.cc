// A directory argument where no path leads to its directory: from a
// working directory deeper than PATH_MAX, from one that was removed, and
// for a directory that can be read but not entered. The built program lists
// what the argument opened, as the no-argument form lists the working
// directory, reading directly and ahead, and at the lowest descriptor limit.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "tests/host/host_fixture.h"
#include "tests/support/glyphs.h"

namespace host_test {
namespace {

constexpr char kNotice[] = "Please wait....now scanning disk...\n\n";
constexpr const char* kUnset = nullptr;  // VELDRIX_THREADS

// Runs the built program in a child that `enter` first moves into the
// working directory, where a path may not reach.
ChildResult RunFrom(const std::function<bool()>& enter, const ProgramRun& run) {
  const ExecArguments exec(VELDRIX_BINARY, run);
  return RunInChild([&] {
    if (!enter()) {
      std::perror("entering the working directory");
      return 126;
    }
    if (!ApplyLimits(run.limits)) {
      std::perror("setrlimit");
      return 126;
    }
    ExecProgram(VELDRIX_BINARY, exec.argv.data(), exec.envp.data());
    std::perror("exec");
    return 127;
  });
}

ProgramRun RunOf(const std::vector<std::string>& args, const char* threads,
                 rlim_t openFiles) {
  ProgramRun run;
  run.args = args;
  if (threads != kUnset) {
    run.environment = {std::string("VELDRIX_THREADS=") + threads};
  }
  run.limits.openFiles = openFiles;
  return run;
}

std::string Trace(const ProgramRun& run, const char* threads) {
  return "argument '" + (run.args.empty() ? "" : run.args[0]) +
         "', VELDRIX_THREADS " + (threads ? threads : "unset") + ", limit " +
         std::to_string(run.limits.openFiles);
}

void ExpectListed(const ChildResult& got, const std::string& listing) {
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_TRUE(got.err.ends_with(kNotice)) << got.err;
  EXPECT_TRUE(SameListing(got.out, listing));
}

// The subdirectories "one" and "two" of `dirFd` in the order it is read.
std::vector<std::string> SubdirectoryOrder(int dirFd) {
  std::vector<std::string> names;
  DIR* stream = fdopendir(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (stream == nullptr) {
    ADD_FAILURE() << "fdopendir: " << std::strerror(errno);
    return names;
  }
  rewinddir(stream);
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "one" || name == "two") names.push_back(name);
  }
  closedir(stream);
  return names;
}

// The bottom of the deep tree: a file, "one" with two files, and "two"
// with an empty "inner".
void FillBottom(int dirFd) {
  ASSERT_EQ(mkdirat(dirFd, "one", 0755), 0);
  ASSERT_EQ(mkdirat(dirFd, "two", 0755), 0);
  ASSERT_EQ(mkdirat(dirFd, "two/inner", 0755), 0);
  for (const char* file : {"file", "one/a", "one/b"}) {
    const UniqueFd made(
        openat(dirFd, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(made.valid()) << file << ": " << std::strerror(errno);
  }
}

// The bottom's listing under `root`, its subdirectories in `order`.
std::string BottomListing(const std::string& root,
                          const std::vector<std::string>& order) {
  std::string listing = Line("", root, 1);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool last = k + 1 == order.size();
    const char* connector = last ? kAsciiText.corner : kAsciiText.junction;
    if (order[k] == "one") {
      listing += Line(connector, "one", 2);
    } else {
      listing += Line(connector, "two", 0);
      listing += Line(std::string(last ? kAsciiText.blank : kAsciiText.column) +
                          kAsciiText.corner,
                      "inner", 0);
    }
  }
  return listing;
}

// A copy of the built program at `path`, which every user may run.
bool CopyProgram(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> from(
      std::fopen(VELDRIX_BINARY, "rb"), std::fclose);
  std::FILE* to = std::fopen(path.c_str(), "wb");
  if (from == nullptr || to == nullptr) {
    if (to != nullptr) std::fclose(to);
    return false;
  }
  char buffer[64 * 1024];
  std::size_t got = 0;
  bool written = true;
  while (written &&
         (got = std::fread(buffer, 1, sizeof buffer, from.get())) > 0) {
    written = std::fwrite(buffer, 1, got, to) == got;
  }
  written = std::fclose(to) == 0 && written && std::ferror(from.get()) == 0;
  return written && chmod(path.c_str(), 0755) == 0;
}

constexpr int kDepth = 500;

TEST(DirectoryArgumentTest, ReachesItsDirectoryFromBeyondPathMax) {
  TempTree tree;
  std::size_t length = tree.path().size();
  UniqueFd bottom;
  MakeSpine(tree.path(), kDepth, [&](int dirFd, int level) {
    if (level > 0)
      length += std::strlen("/level") + std::to_string(level).size();
    if (level < kDepth) return;
    FillBottom(dirFd);
    bottom = UniqueFd(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  });
  ASSERT_TRUE(bottom.valid());
  ASSERT_GT(length, std::size_t{PATH_MAX});
  const std::vector<std::string> order = SubdirectoryOrder(bottom.get());
  ASSERT_EQ(order.size(), 2u);

  struct Form {
    std::vector<std::string> args;
    std::string listing;
  };
  const std::string up = "../level" + std::to_string(kDepth);
  const Form forms[] = {
      {{}, BottomListing("\\", order)},
      {{"."}, BottomListing(".", order)},
      {{"./"}, BottomListing("./", order)},
      {{up}, BottomListing(up, order)},
      {{"./two"}, Line("", "./two", 0) + Line(kAsciiText.corner, "inner", 0)},
  };
  // 4 leaves the program one descriptor beside its standard streams.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{4}}) {
    for (const char* threads : {"1", kUnset}) {
      for (const Form& form : forms) {
        const ProgramRun run = RunOf(form.args, threads, limit);
        SCOPED_TRACE(Trace(run, threads));
        ExpectListed(RunFrom([&] { return fchdir(bottom.get()) == 0; }, run),
                     form.listing);
      }
    }
  }
}

TEST(DirectoryArgumentTest, RemovedWorkingDirectoryIsAnEmptyRoot) {
  TempTree tree;
  int made = 0;
  for (const char* threads : {"1", kUnset}) {
    for (const char* arg : {"", ".", "./"}) {
      const std::string dir = tree / ("gone" + std::to_string(++made));
      MakeDir(dir);
      const std::vector<std::string> args = *arg == '\0'
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{arg};
      const ProgramRun run = RunOf(args, threads, 0);
      SCOPED_TRACE(Trace(run, threads));
      const ChildResult got = RunFrom(
          [&] { return chdir(dir.c_str()) == 0 && rmdir(dir.c_str()) == 0; },
          run);
      ExpectListed(got, Line("", *arg == '\0' ? "\\" : arg, 0));
    }
  }
}

// Nothing below a directory that cannot be entered can be opened: its
// entries are listed, from its path, each with 0 files.
TEST(DirectoryArgumentTest, DirectoryThatCannotBeEnteredListsWhatItHolds) {
  TempTree tree;
  const std::string shut = tree / "shut";
  MakeDir(shut);
  MakeDir(shut + "/inside");
  MakeFiles(shut + "/inside", 2);
  MakeFiles(shut, 1);
  // Root enters any directory; nobody, as any user, does not enter this
  // one, but must reach it and start its own copy of the program.
  const std::string program = tree / "veldrix";
  ASSERT_TRUE(CopyProgram(program));
  ASSERT_EQ(chmod(tree.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(shut.c_str(), 0444), 0);
  for (const char* threads : {"1", kUnset}) {
    ProgramRun run = RunOf({"./shut"}, threads, 0);
    run.directory = tree.path();
    run.unprivileged = true;
    SCOPED_TRACE(Trace(run, threads));
    ExpectListed(RunProgram(program, run),
                 Line("", "./shut", 1) + Line(kAsciiText.corner, "inside", 0));
  }
  ASSERT_EQ(chmod(shut.c_str(), 0755), 0);
}

}  // namespace
}  // namespace host_test
