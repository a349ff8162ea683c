/*
 * Starts a program with fork and execve, then gathers its output in the parent until it ends or
 * the deadline passes. Two pipes carry standard output and standard error, and a third carries an
 * errno value when the program could not be started. Argument and environment arrays are built
 * before the fork, so the child only rearranges descriptors and limits. The parent closes its
 * write ends before reading, because end of file comes only when no writer is left.
 */
#include "tests/faults/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe MakePipe() {
  int fds[2];
  // Close-on-exec keeps stray pipe ends out of the program. On failure both ends are -1, which
  // CloseFd skips.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {fds[0], fds[1]};
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Runs in the child between fork and exec: no allocation, so an address
// limit set here applies to the program alone.
[[noreturn]] void StartChild(const char* program, char** argv, char** envp,
                             const ChildOptions& options, const Pipe& out,
                             const Pipe& err, int devFull, int status) {
  // dup2 leaves close-on-exec off on the copy, so the target descriptor survives execve while the
  // pipe's own descriptor does not.
  const auto place = [&](Stream stream, const Pipe& pipe, int target) {
    switch (stream) {
      case Stream::kPipe: dup2(pipe.write, target); break;
      case Stream::kClosed: close(target); break;
      case Stream::kDevFull: dup2(devFull, target); break;
    }
  };
  place(options.out, out, STDOUT_FILENO);
  place(options.err, err, STDERR_FILENO);
  // An ignored signal stays ignored across execve, so the disposition is set either way rather
  // than inherited from the test runner.
  signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
  int error = 0;
  if (chdir(options.directory.c_str()) != 0) error = errno;
  if (error == 0 && options.addressSpaceLimit != 0) {
    const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) error = errno;
  }
  // A failed chdir or setrlimit skips execve and reaches the parent through the same status pipe.
  if (error == 0) {
    execve(program, argv, envp);
    error = errno;
  }
  (void)!write(status, &error, sizeof error);
  _exit(127);
}

}  // namespace

ChildResult RunChild(const std::string& program, const ChildOptions& options) {
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), options.args.begin(),
                    options.args.end());
  std::vector<char*> argv;
  // Pointers are taken once the vector is complete, since growth could move the strings they point
  // into.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = {"LC_ALL=" + options.locale};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) envStrings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ChildResult result;
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  Pipe status = MakePipe();
  int devFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    StartChild(program.c_str(), argv.data(), envp.data(), options, out, err,
               devFull, status.write);
  }
  CloseFd(out.write);
  CloseFd(err.write);
  CloseFd(status.write);
  CloseFd(devFull);
  if (options.out != Stream::kPipe) CloseFd(out.read);
  if (options.err != Stream::kPipe) CloseFd(err.read);

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(options.timeoutSeconds);
  int wstatus = 0;
  bool ended = false;
  char buffer[65536];
  while (!ended) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      waitpid(pid, &wstatus, 0);
      break;
    }
    pollfd fds[2];
    int count = 0;
    for (int fd : {out.read, err.read}) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    // With both streams closed there is nothing to poll, so the child's exit is checked every 5
    // ms.
    if (count == 0) {
      ended = waitpid(pid, &wstatus, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The 50 ms limit brings a silent child back to the deadline check.
    if (poll(fds, count, 50) <= 0) continue;
    for (int k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const bool isOut = fds[k].fd == out.read;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      // A hang-up also sets revents; read then returns 0, and the descriptor becomes -1 and leaves
      // the poll set.
      if (got <= 0) {
        CloseFd(isOut ? out.read : err.read);
        continue;
      }
      (isOut ? result.out : result.err).append(buffer, got);
      if (isOut && options.readFirstLineOnly) {
        // Of "a\nbc" only "a\n" is kept. Closing the read end makes the child's later writes raise
        // SIGPIPE or fail with EPIPE.
        const std::size_t end = result.out.find('\n');
        if (end != std::string::npos) {
          result.out.resize(end + 1);
          CloseFd(out.read);
        }
      }
    }
  }
  CloseFd(out.read);
  CloseFd(err.read);

  int execError = 0;
  // A successful execve closes the last write end, so read returns 0; a whole int arrives only
  // after a failed start.
  if (read(status.read, &execError, sizeof execError) ==
      static_cast<ssize_t>(sizeof execError)) {
    result.execFailed = true;
  }
  CloseFd(status.read);
  if (WIFEXITED(wstatus)) result.exitCode = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

std::string DescribeEnd(const ChildResult& result) {
  // The order matters: a timed-out child may also carry SIGKILL, and a failed start also has exit
  // code 127.
  if (result.timedOut) return "timed out";
  if (result.execFailed) return "exec failed";
  if (result.signal != 0) {
    return "signal " + std::to_string(result.signal) + " (" +
           strsignal(result.signal) + ")";
  }
  return "exit " + std::to_string(result.exitCode);
}
