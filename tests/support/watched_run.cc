#include "tests/support/watched_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace {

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
    const UniqueFd comm(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char name[32] = {};
    if (comm.valid() && read(comm.get(), name, sizeof name - 1) > 0) {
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
    dup2(out.get(), STDOUT_FILENO);
    dup2(err.get(), STDERR_FILENO);
    if ((run.directory.empty() || chdir(run.directory.c_str()) == 0) &&
        ApplyLimits(run.limits)) {
      ExecProgram(program.c_str(), exec.argv.data(), exec.envp.data());
    }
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

DirectoryReads TraceDirectoryReads(const std::string& program,
                                   const ProgramRun& run, int cpu,
                                   int delayMicroseconds) {
  DirectoryReads result;
  const ExecArguments exec(program, run);
  const UniqueFd out(memfd_create("out", MFD_CLOEXEC));
  const UniqueFd err(memfd_create("err", MFD_CLOEXEC));
  if (!out.valid() || !err.valid()) {
    result.end.err = std::string("no output files: ") + std::strerror(errno);
    return result;
  }
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getdents64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program_filter = {
      static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};

  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) CPU_SET(cpu, &set);
  cpu_set_t tracerSet;
  // The tracer shares the CPU too, so that the program's stops do not
  // leave its CPU to the workers alone.
  const bool tracerPinned =
      cpu >= 0 && sched_getaffinity(0, sizeof tracerSet, &tracerSet) == 0 &&
      sched_setaffinity(0, sizeof set, &set) == 0;
  struct Unpin {
    bool pinned;
    const cpu_set_t& set;
    ~Unpin() {
      if (pinned) sched_setaffinity(0, sizeof set, &set);
    }
  } unpin{tracerPinned, tracerSet};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out.get(), STDOUT_FILENO);
    dup2(err.get(), STDERR_FILENO);
    if ((cpu >= 0 && sched_setaffinity(0, sizeof set, &set) != 0) ||
        (!run.directory.empty() && chdir(run.directory.c_str()) != 0) ||
        !ApplyLimits(run.limits)) {
      _exit(126);
    }
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    raise(SIGSTOP);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_filter) != 0) {
      _exit(124);
    }
    ExecProgram(program.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  if (pid < 0) {
    result.end.err = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    result.end.err = WIFEXITED(status) && WEXITSTATUS(status) == 125
                         ? "ptrace refused"
                         : "the child did not stop before exec";
    return result;
  }
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC |
                 PTRACE_O_EXITKILL) != 0) {
    result.end.err = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
  }
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  std::map<pid_t, long> calls;  // a thread's entry: it has been seen
  using Clock = std::chrono::steady_clock;
  const auto delay = std::chrono::microseconds(delayMicroseconds);
  std::deque<std::pair<Clock::time_point, pid_t>> held;  // in time order
  for (;;) {
    while (!held.empty() && held.front().first <= Clock::now()) {
      ptrace(PTRACE_CONT, held.front().second, nullptr, 0);
      held.pop_front();
    }
    const pid_t tid =
        waitpid(-1, &status, __WALL | (held.empty() ? 0 : WNOHANG));
    if (tid == 0) {
      usleep(20);
      continue;
    }
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;  // no child left
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) {
        if (WIFEXITED(status)) result.end.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.end.signal = WTERMSIG(status);
      }
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal = WSTOPSIG(status);
    const int event = status >> 16;
    const bool known = calls.count(tid) != 0;
    long& count = calls[tid];
    int deliver = 0;
    if (signal == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
      ++count;
      if (delayMicroseconds > 0) {
        held.emplace_back(Clock::now() + delay, tid);
        continue;
      }
    } else if (signal == SIGTRAP && event != 0) {
      // a thread started, or the exec
    } else if (signal == SIGSTOP && !known && tid != pid) {
      // a new thread's first stop
    } else {
      deliver = signal;
    }
    ptrace(PTRACE_CONT, tid, nullptr, deliver);
  }
  if (result.end.exitCode == 127) result.end.execFailed = true;
  result.traced = result.end.exitCode != 124;
  if (!result.traced) result.end.err = "seccomp refused";
  for (const auto& [tid, count] : calls) {
    if (tid == pid) {
      result.byScan += count;
    } else {
      result.byOthers += count;
      result.otherReaders += count > 0;
    }
  }
  result.end.out = ReadWhole(out.get());
  if (result.traced) result.end.err = ReadWhole(err.get());
  return result;
}
