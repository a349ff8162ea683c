/*
 * Runs a program as a child and samples its threads through /proc until it ends or its time runs
 * out. WatchProgram sends the child's output to files in memory, polls with wait4 and the thread
 * count in turn, and reads the files back only after the child has been reaped.
 */
#include "tests/support/watched_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace {

// The child's writes moved the file offset, which it shares with this descriptor, so a plain read
// would start at the end. pread with the length so far starts at 0 and leaves that offset alone.
std::string ReadWhole(int fd) {
  std::string text;
  char buffer[64 * 1024];
  ssize_t got = 0;
  while ((got = pread(fd, buffer, sizeof buffer,
                      static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

int CountReadAheadThreadsOf(pid_t pid) {
  int threads = 0;
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(taskDir.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = taskDir + "/" + entry->d_name + "/comm";
    // A thread may end between the listing and this open; it is then simply not counted.
    const UniqueFd comm(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char name[32] = {};
    if (comm.valid() && read(comm.get(), name, sizeof name - 1) > 0) {
      // The kernel ends comm with a newline, and the zeroed last byte of name keeps the text
      // terminated.
      threads += std::strcmp(name, "read-ahead\n") == 0;
    }
  }
  closedir(dir);
  return threads;
}

int ReadAheadThreadsLeftAfterJoin(pid_t pid) {
  int left = CountReadAheadThreadsOf(pid);
  if (*ProgramEmulator() == '\0') return left;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (left != 0 && std::chrono::steady_clock::now() < deadline) {
    usleep(1000);
    left = CountReadAheadThreadsOf(pid);
  }
  return left;
}

WatchedRun WatchProgram(const std::string& program, const ProgramRun& run,
                        const Watch& watch) {
  WatchedRun result;
  // Everything the child needs is made before fork.
  const ExecArguments exec(program, run);
  // Files in memory, so that nothing is left behind and the child never
  // waits on a pipe the watcher is too busy to drain.
  const UniqueFd out(watch.keepOutput
                         ? memfd_create("out", MFD_CLOEXEC)
                         : open("/dev/null", O_WRONLY | O_CLOEXEC));
  const UniqueFd err(memfd_create("err", MFD_CLOEXEC));
  if (!out.valid() || !err.valid()) {
    result.end.err = std::string("no output files: ") + std::strerror(errno);
    return result;
  }

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so they outlive the exec while the
    // originals close.
    dup2(out.get(), STDOUT_FILENO);
    dup2(err.get(), STDERR_FILENO);
    if ((run.directory.empty() || chdir(run.directory.c_str()) == 0) &&
        ApplyLimits(run.limits)) {
      ExecProgram(program.c_str(), exec.argv.data(), exec.envp.data());
    }
    // Reached when a step before the exec fails or ExecProgram returns. _exit keeps the parent's
    // exit handlers from running in the forked copy.
    _exit(127);
  }
  if (pid < 0) {
    result.end.err = std::string("fork: ") + std::strerror(errno);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(watch.timeoutSeconds);
  int status = 0;
  rusage usage{};
  for (;;) {
    // Polls while time is left. After the kill it blocks instead, so that the child is reaped and
    // its status and usage are filled in.
    const pid_t ended =
        wait4(pid, &status, result.end.timedOut ? 0 : WNOHANG, &usage);
    if (ended == pid) break;
    if (ended < 0) {
      if (errno == EINTR) continue;
      result.end.err = std::string("wait4: ") + std::strerror(errno);
      return result;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.end.timedOut = true;
      continue;
    }
    // A sample, not a trace: threads that come and go between two polls are missed, and a slow
    // callback widens that gap.
    const int seen = CountReadAheadThreadsOf(pid);
    result.mostReadAheadThreads = std::max(result.mostReadAheadThreads, seen);
    if (seen > 0 && watch.whileReadingAhead && !result.acted) {
      result.acted = watch.whileReadingAhead(pid);
    }
  }
  if (WIFEXITED(status)) result.end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.end.signal = WTERMSIG(status);
  result.voluntarySwitches = usage.ru_nvcsw;
  if (watch.keepOutput) result.end.out = ReadWhole(out.get());
  result.end.err = ReadWhole(err.get());
  return result;
}
