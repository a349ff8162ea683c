/*
 * Runs a program as a child process and observes it from outside, in two ways. WatchProgram polls
 * the child's /proc entries for read-ahead threads until it ends or times out. RunTraced stops it
 * by ptrace and a seccomp filter at chosen system calls and calls back at each stop;
 * TraceDirectoryReads counts those stops by thread, and TraceOpenedNames reads file names out of
 * the stopped thread's memory. Both ways make the output files before fork and read them after the
 * child has ended. The child reports a failed set-up through its exit code, which the parent turns
 * into a result.
 */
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
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace {

// The child writes through a duplicate of this descriptor and so moves the shared file offset to
// the end; pread with its own offset reads from the start regardless. A read error ends the text
// where it is.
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

// A process that is already gone counts as 0, and a thread that ends between the listing and the
// open is left out.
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
      // The kernel ends the name in comm with a newline, so the comparison includes it. The zeroed
      // buffer, read one byte short, keeps the text terminated.
      threads += std::strcmp(name, "read-ahead\n") == 0;
    }
  }
  closedir(dir);
  return threads;
}

// With no emulator set, a single count decides. With one, the count is repeated every millisecond
// for up to a second, and a result above 0 means threads were still listed at the end of it.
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

  // Empties the stdio buffers, so that the child does not inherit unwritten text that it could
  // write a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // dup2 leaves close-on-exec off on the copies, so standard output and error survive the exec
    // while the originals close.
    dup2(out.get(), STDOUT_FILENO);
    dup2(err.get(), STDERR_FILENO);
    if ((run.directory.empty() || chdir(run.directory.c_str()) == 0) &&
        ApplyLimits(run.limits)) {
      ExecProgram(program.c_str(), exec.argv.data(), exec.envp.data());
    }
    // Reached when the directory, the limits or the exec fails. _exit skips the exit handlers and
    // stdio buffers copied from the parent.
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
    // Before the deadline the wait must not block, or the threads could not be sampled. After the
    // kill there is nothing left to sample, so it blocks until the child is reaped. The loop has
    // no sleep, which makes short-lived threads likelier to be seen.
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
      // A program that ends by itself just before the kill has both this flag and its own exit
      // code.
      result.end.timedOut = true;
      continue;
    }
    const int seen = CountReadAheadThreadsOf(pid);
    result.mostReadAheadThreads = std::max(result.mostReadAheadThreads, seen);
    // The callback runs only in a round that has just seen a read-ahead thread, and again in later
    // rounds until it returns true.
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

namespace {

// How a traced run ended, and the pid of its first thread.
struct TracedRun {
  // False when the trace could not be set up; `end.err` then holds the reason, not the program's
  // standard error.
  bool traced = false;
  ChildResult end;
  pid_t pid = -1;
};

// Runs `program` traced, under a seccomp filter that stops it at the system
// calls `calls` alone, and tells `stopped` of each stop with the thread
// that made it, while the thread waits. With `cpu` >= 0 the program may run
// on that CPU only. With `delayMicroseconds` > 0 each stopped call is held
// that long before it goes on, while other threads' calls go on.
TracedRun RunTraced(const std::string& program, const ProgramRun& run, int cpu,
                    const std::vector<long>& calls,
                    const std::function<void(pid_t tid)>& stopped,
                    int delayMicroseconds = 0) {
  TracedRun result;
  const ExecArguments exec(program, run);
  const UniqueFd out(memfd_create("out", MFD_CLOEXEC));
  const UniqueFd err(memfd_create("err", MFD_CLOEXEC));
  if (!out.valid() || !err.valid()) {
    result.end.err = std::string("no output files: ") + std::strerror(errno);
    return result;
  }
  // Each call listed jumps to the last instruction, which stops there.
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  // With 2 calls the filter is load, test, test, allow, trace, at 0 to 4. The test at 1 jumps over
  // 2 instructions and the one at 2 over 1, both landing on 4. The jump distance is one byte wide,
  // which limits the list to 255 calls.
  for (std::size_t k = 0; k < calls.size(); ++k) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                              static_cast<__u32>(calls[k]),
                              static_cast<__u8>(calls.size() - k), 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  const sock_fprog program_filter = {static_cast<unsigned short>(filter.size()),
                                     filter.data()};

  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) CPU_SET(cpu, &set);
  cpu_set_t tracerSet;
  // The tracer shares the CPU too, so that the program's stops do not
  // leave its CPU to the workers alone.
  const bool tracerPinned =
      cpu >= 0 && sched_getaffinity(0, sizeof tracerSet, &tracerSet) == 0 &&
      sched_setaffinity(0, sizeof set, &set) == 0;
  // Gives the tracer its old CPU set back on every return path. It refers to tracerSet, which is
  // declared earlier and so outlives it.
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
    // Waits here until the parent has set its options. The filter must come later: without a
    // tracer that asked for seccomp stops, the listed calls would fail with ENOSYS.
    raise(SIGSTOP);
    // The kernel demands no_new_privs before an unprivileged process may install a filter. The
    // filter then lasts through the exec and passes to new threads.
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
  // An exit instead of a stop means that set-up failed, and this wait has then already reaped the
  // child.
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    result.end.err = WIFEXITED(status) && WEXITSTATUS(status) == 125
                         ? "ptrace refused"
                         : "the child did not stop before exec";
    return result;
  }
  // TRACECLONE attaches new threads by itself. TRACEEXEC turns the exec's plain SIGTRAP into an
  // event, which the loop below would otherwise deliver to the program as a signal. EXITKILL ends
  // the program if the tracer dies.
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC |
                 PTRACE_O_EXITKILL) != 0) {
    result.end.err = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
  }
  result.pid = pid;
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  std::set<pid_t> seen;
  using Clock = std::chrono::steady_clock;
  const auto delay = std::chrono::microseconds(delayMicroseconds);
  std::deque<std::pair<Clock::time_point, pid_t>> held;  // in time order
  for (;;) {
    // Every call is held equally long, so the front of the queue is due first and the search can
    // stop at one that is not.
    while (!held.empty() && held.front().first <= Clock::now()) {
      ptrace(PTRACE_CONT, held.front().second, nullptr, 0);
      held.pop_front();
    }
    // Waits for any child of the caller, threads included through __WALL, so no other child should
    // be running meanwhile. It blocks only while no call is held; otherwise it polls, so that held
    // ones go on in time.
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
      // Other threads end here too, but only the first one's status stands for the program's. The
      // loop goes on until no child is left.
      if (tid == pid) {
        if (WIFEXITED(status)) result.end.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.end.signal = WTERMSIG(status);
      }
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal = WSTOPSIG(status);
    // ptrace puts the event number above the 16 bits that hold the ordinary wait status.
    const int event = status >> 16;
    // A new thread's first stop can arrive before the clone event of its parent, so it is
    // recognised by its unseen tid. A SIGSTOP sent to a known thread later is passed on.
    const bool known = !seen.insert(tid).second;
    int deliver = 0;
    if (signal == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
      stopped(tid);
      if (delayMicroseconds > 0) {
        held.emplace_back(Clock::now() + delay, tid);
        // Skips the PTRACE_CONT below, which leaves this thread stopped before its call until the
        // queue releases it.
        continue;
      }
    } else if (signal == SIGTRAP && event != 0) {
      // a thread started, or the exec
    } else if (signal == SIGSTOP && !known && tid != pid) {
      // a new thread's first stop
    } else {
      deliver = signal;
    }
    // A signal of 0 swallows the stops that tracing caused; others are delivered, so the program
    // meets its own signals as it would untraced.
    ptrace(PTRACE_CONT, tid, nullptr, deliver);
  }
  // Exit codes 127 and 124 are taken as the child's own set-up reports, so a traced program must
  // not use them for itself.
  if (result.end.exitCode == 127) result.end.execFailed = true;
  result.traced = result.end.exitCode != 124;
  if (!result.traced) result.end.err = "seccomp refused";
  result.end.out = ReadWhole(out.get());
  if (result.traced) result.end.err = ReadWhole(err.get());
  return result;
}

// The NUL-ended text at `address` in thread `tid`, up to PATH_MAX bytes.
std::string ReadText(pid_t tid, std::uint64_t address) {
  std::string text;
  char chunk[256];
  while (text.size() < PATH_MAX) {
    // Never across a page's end, which may be the mapping's.
    const std::uint64_t room = 4096 - (address + text.size()) % 4096;
    // For text that starts 6 bytes before a page's end, the first round reads 6 bytes and the next
    // starts on the new page with the full 256.
    iovec local = {chunk, std::min<std::size_t>(sizeof chunk, room)};
    iovec remote = {reinterpret_cast<void*>(address + text.size()),
                    local.iov_len};
    const ssize_t got = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    // An unreadable address ends the text with what was read so far, which may be nothing.
    if (got <= 0) break;
    const char* end = static_cast<const char*>(
        std::memchr(chunk, '\0', static_cast<std::size_t>(got)));
    if (end != nullptr) return text.append(chunk, end - chunk);
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

DirectoryReads TraceDirectoryReads(const std::string& program,
                                   const ProgramRun& run, int cpu,
                                   int delayMicroseconds) {
  std::map<pid_t, long> calls;
  const TracedRun traced = RunTraced(
      program, run, cpu, {SYS_getdents64}, [&](pid_t tid) { ++calls[tid]; },
      delayMicroseconds);
  DirectoryReads result;
  result.traced = traced.traced;
  result.end = traced.end;
  for (const auto& [tid, count] : calls) {
    if (tid == traced.pid) {
      result.byScan += count;
    } else {
      result.byOthers += count;
      // Adds one per thread: two other threads with 3 and 5 calls give byOthers 8 and otherReaders
      // 2.
      result.otherReaders += count > 0;
    }
  }
  return result;
}

OpenedNames TraceOpenedNames(const std::string& program,
                             const ProgramRun& run) {
  OpenedNames result;
  pid_t first = -1;
  // The older and newer open calls do not exist on every architecture or in every set of headers,
  // so they join the list only where defined.
  std::vector<long> calls = {SYS_openat};
#ifdef SYS_openat2
  calls.push_back(SYS_openat2);
#endif
#ifdef SYS_open
  calls.push_back(SYS_open);
#endif
  const TracedRun traced = RunTraced(program, run, -1, calls, [&](pid_t tid) {
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_SECCOMP) {
      // Marks the list of opens as incomplete, since this call's name could not be fetched.
      result.unread = true;
      return;
    }
#ifdef SYS_open
    // open takes the path as its first argument; openat and openat2 take a directory descriptor
    // first and the path second.
    const bool atDirectory = info.seccomp.nr != SYS_open;
#else
        const bool atDirectory = true;
#endif
    // The first thread to stop is the program's own, the scan's.
    if (first < 0) first = tid;
    // The name is read before the call runs, so opens that go on to fail are listed too, with the
    // path just as the program passed it.
    result.opens.push_back(
        {ReadText(tid, info.seccomp.args[atDirectory ? 1 : 0]), tid == first});
  });
  result.traced = traced.traced;
  result.end = traced.end;
  return result;
}
