#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

extern char** environ;

namespace {

// The two ends of a pipe, both closed on exec, and closed when it goes.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    Close(read);
    Close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // Resets the caller's descriptor to -1, so a later call or the destructor cannot close a number
  // since given to another file.
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// dup2 makes a copy without close-on-exec, so `target` survives an exec although the pipe end
// itself does not.
void Place(Stream stream, int pipeEnd, int devFull, int target) {
  switch (stream) {
    case Stream::kPipe:
      dup2(pipeEnd, target);
      break;
    case Stream::kClosed:
      close(target);
      break;
    case Stream::kDevFull:
      dup2(devFull, target);
      break;
  }
}

bool Replaced(std::string_view entry) {
  for (std::string_view prefix : {"LANG=", "LANGUAGE=", "LC_", "VELDRIX_"}) {
    if (entry.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

ChildResult RunInChild(const std::function<int()>& body,
                       const ChildSetup& setup) {
  ChildResult result;
  Pipe out;
  Pipe err;
  if (out.read < 0 || err.read < 0) {
    result.err = "pipe2 failed";
    return result;
  }
  const int devFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
  // Whatever the test process still buffers must not be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    Place(setup.out, out.write, devFull, STDOUT_FILENO);
    Place(setup.err, err.write, devFull, STDERR_FILENO);
    // Close-on-exec does not close them for a body that never execs, and
    // tests count this child's descriptors.
    for (int fd : {out.read, out.write, err.read, err.write, devFull}) {
      if (fd >= 0) close(fd);
    }
    signal(SIGPIPE, setup.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    const int status = body();
    // _exit flushes no stdio and skips the atexit handlers and static destructors inherited from
    // the test process, hence these explicit flushes.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  if (devFull >= 0) close(devFull);
  // A read sees end of file only when no write end is open, so the parent gives up its copies
  // first.
  Pipe::Close(out.write);
  Pipe::Close(err.write);
  if (pid < 0) {
    result.err = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (setup.out != Stream::kPipe) Pipe::Close(out.read);
  if (setup.err != Stream::kPipe) Pipe::Close(err.read);

  // Both pipes are read at once, so a child that fills one while the test
  // waits on the other cannot stall.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(setup.timeoutSeconds);
  char buffer[64 * 1024];
  while (out.read >= 0 || err.read >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked before poll, which takes a negative timeout as endless. The cast truncates, so 0.4
    // ms left is 0 and counts as a timeout.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // poll skips a descriptor of -1. Any event leads to a read, not POLLIN alone, because a
      // hangup without data must reach the branch that closes the pipe.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      int& fd = k == 0 ? out.read : err.read;
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        Pipe::Close(fd);
        continue;
      }
      std::string& sink = k == 0 ? result.out : result.err;
      sink.append(buffer, static_cast<std::size_t>(got));
      if (k == 0 && setup.readFirstLineOnly) {
        // The whole sink is searched, as one line may arrive over several reads. Once the read end
        // is closed, the child's next write raises SIGPIPE, or fails with EPIPE where that is
        // ignored.
        const std::size_t end = sink.find('\n');
        if (end != std::string::npos) {
          sink.resize(end + 1);
          Pipe::Close(fd);
        }
      }
    }
  }
  // A child that closed its streams may still be running: the deadline
  // holds for the wait too.
  int status = 0;
  for (;;) {
    // WNOHANG with short sleeps lets the deadline be checked between calls; after SIGKILL the wait
    // may block, as the child is about to end.
    const pid_t ended = waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.timedOut = true;
    } else if (ended == 0) {
      usleep(5000);
    }
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

namespace {

// A seccomp filter that answers unshare with EPERM and lets every other call
// through. No privilege is needed with no_new_privs set.
bool RefuseUnshare() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter = {
      static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A seccomp filter that answers statx with an error: ENOSYS every time (not
// EPERM, which a 32-bit glibc's own fstat, made of statx, would not get
// past), or EPERM when its flags ask for AT_STATX_DONT_SYNC.
bool RefuseStatx(Limits::Statx refusal) {
  if (refusal == Limits::Statx::kAllowed) return true;
  // The flags are an int: the low half of the third argument.
  constexpr std::size_t kFlags =
      offsetof(seccomp_data, args[2]) +
      (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  const sock_filter whole[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_filter withoutSync[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_STATX_DONT_SYNC, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const bool all = refusal == Limits::Statx::kRefused;
  const sock_fprog filter = {
      static_cast<unsigned short>(all ? std::size(whole)
                                      : std::size(withoutSync)),
      const_cast<sock_filter*>(all ? whole : withoutSync)};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

bool ApplyLimits(const Limits& limits) {
  const auto apply = [](int resource, rlim_t value) {
    if (value == 0) return true;
    const rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
  };
  return apply(RLIMIT_AS, limits.addressSpace) &&
         apply(RLIMIT_NOFILE, limits.openFiles) &&
         (!limits.refuseUnshare || RefuseUnshare()) &&
         RefuseStatx(limits.statx);
}

bool UnshareRefusalHolds() {
  static const bool holds = [] {
    const ChildResult probe = RunInChild([] {
      if (!ApplyLimits({.refuseUnshare = true})) return 2;
      return unshare(CLONE_FILES) != 0 && errno == EPERM ? 0 : 1;
    });
    return probe.exitCode == 0;
  }();
  return holds;
}

// The child caps itself at 256 MiB and maps 512 MiB, with PROT_NONE as address space alone is
// wanted. It exits with 0 if the mapping fails, 1 if it succeeds despite the cap, and 2 if
// setrlimit refuses; only 0 counts as holding.
bool AddressSpaceLimitHolds() {
  static const bool holds = [] {
    const ChildResult probe = RunInChild([] {
      constexpr std::size_t kCap = 256u << 20;
      if (!ApplyLimits({kCap, 0})) return 2;
      void* const map = mmap(nullptr, 2 * kCap, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      return map == MAP_FAILED ? 0 : 1;
    });
    return probe.exitCode == 0;
  }();
  return holds;
}

const char* ProgramEmulator() { return VELDRIX_TEST_EMULATOR; }

// Other descriptors are marked close-on-exec rather than closed, so RunProgram's error pipe can
// still be written when execve fails.
int ExecProgram(const char* path, char* const argv[], char* const envp[]) {
  // The program starts with the standard streams alone, whatever else the
  // test's runner (ctest, a shell) left open: the descriptor limits tests
  // set count on it.
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  const char* emulator = ProgramEmulator();
  if (*emulator == '\0') return execve(path, argv, envp);
  // The emulator's arguments are the program's, behind its own name and the
  // program's path; a fixed array, as nothing may be allocated here.
  constexpr std::size_t kMost = 64;
  char* args[kMost + 2];
  args[0] = const_cast<char*>(emulator);
  args[1] = const_cast<char*>(path);
  std::size_t count = 2;
  for (std::size_t k = 1; argv[0] != nullptr && argv[k] != nullptr; ++k) {
    // `args` has 66 slots: two for the names, 2 to 64 for 63 arguments, and 65 for the nullptr. A
    // 64th argument finds `count` at 65 and fails.
    if (count == kMost + 1) {
      errno = E2BIG;
      return -1;
    }
    args[count++] = argv[k];
  }
  args[count] = nullptr;
  return execve(emulator, args, envp);
}

bool DropToUnprivilegedUser() {
  constexpr uid_t kNobody = 65534;
  if (geteuid() != 0) return true;
  // Groups and group id change first: after setuid gives up root, the process may no longer change
  // them.
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
         setuid(kNobody) == 0;
}

std::vector<std::string> ChildEnvironment(const ProgramRun& run) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!Replaced(*entry)) entries.emplace_back(*entry);
  }
  if (!run.locale.empty()) entries.push_back("LC_ALL=" + run.locale);
  entries.insert(entries.end(), run.environment.begin(), run.environment.end());
  return entries;
}

ExecArguments::ExecArguments(const std::string& program, const ProgramRun& run)
    : argStrings{program}, envStrings(ChildEnvironment(run)) {
  argStrings.insert(argStrings.end(), run.args.begin(), run.args.end());
  // Pointers are taken only once each string vector is complete, since growth could move the
  // strings and leave them dangling.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
}

ChildResult RunProgram(const std::string& program, const ProgramRun& run,
                       const ChildSetup& setup) {
  // Everything the child needs is made here: between fork and exec it
  // allocates nothing, so an address limit binds the program alone.
  const ExecArguments exec(program, run);

  Pipe execError;
  ChildResult result = RunInChild(
      [&] {
        int error = 0;
        // The directory comes first, so a relative `program` is resolved from it; the user is
        // dropped last, after limits that may need root.
        if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) {
          error = errno;
        } else if (!ApplyLimits(run.limits)) {
          error = errno;
        } else if (run.unprivileged && !DropToUnprivilegedUser()) {
          error = errno;
        } else {
          ExecProgram(program.c_str(), exec.argv.data(), exec.envp.data());
          error = errno;
        }
        (void)!write(execError.write, &error, sizeof error);
        return 127;
      },
      setup);
  Pipe::Close(execError.write);
  int error = 0;
  // A successful exec closed the child's write end, so this reads 0 bytes; a whole int means a
  // step failed. Had the parent kept its own write end open, the read would block.
  if (read(execError.read, &error, sizeof error) ==
      static_cast<ssize_t>(sizeof error)) {
    result.execFailed = true;
    result.err += std::string("cannot start ") + program + ": " +
                  std::strerror(error) + "\n";
  }
  return result;
}

std::string DescribeEnd(const ChildResult& result) {
  // The order matters: a child killed at the deadline can also carry signal 9, and a failed exec
  // also has exit code 127.
  if (result.timedOut) return "timed out";
  if (result.execFailed) return "exec failed";
  if (result.signal != 0) {
    return "signal " + std::to_string(result.signal) + " (" +
           strsignal(result.signal) + ")";
  }
  return "exit " + std::to_string(result.exitCode);
}
