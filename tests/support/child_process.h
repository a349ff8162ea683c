// Child processes for tests: a function run in a forked child, or a program
// executed there, with its standard output and standard error collected and
// its end reported, never waiting longer than a deadline.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

enum class Stream {
  kPipe,     // captured
  kClosed,   // the descriptor is not open in the child
  kDevFull,  // every write fails with ENOSPC
};

// How the child's standard streams are set up and how long it may take.
struct ChildSetup {
  Stream out = Stream::kPipe;
  Stream err = Stream::kPipe;
  bool ignoreSigpipe = false;
  // Close the read end of standard output after the first line, as
  // `| head -1` does.
  bool readFirstLineOnly = false;
  int timeoutSeconds = 60;  // then the child is killed
};

// How a child ended. `exitCode` is -1 unless it exited; `signal` is the
// signal that ended it, else 0.
struct ChildResult {
  bool timedOut = false;
  bool execFailed = false;  // RunProgram: execve itself returned
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// Exit status a child body returns when the host does not permit what the
// test needs; it writes the reason on standard error.
inline constexpr int kChildSkipped = 77;

// Forks; the child sets up its streams, runs `body` and exits with what it
// returns, flushing stdio first.
ChildResult RunInChild(const std::function<int()>& body,
                       const ChildSetup& setup = {});

// Resource limits for a child; 0 leaves a limit as inherited.
struct Limits {
  rlim_t addressSpace = 0;
  rlim_t openFiles = 0;
  // unshare(2) fails with EPERM, as under a container's seccomp filter, so
  // that no thread can take a descriptor table of its own.
  bool refuseUnshare = false;
  // statx(2) fails with ENOSYS, as under a seccomp filter older than the
  // call; or only when it is asked not to sync with the server
  // (AT_STATX_DONT_SYNC), with EPERM, as a filter that knows a list of flags
  // may answer.
  enum class Statx { kAllowed, kRefused, kRefusedWithoutSync };
  Statx statx = Statx::kAllowed;
};

// Sets the limits in the calling (child) process; false if the host refused.
// Allocates nothing, so it may run between fork and exec.
bool ApplyLimits(const Limits& limits);

// Whether this host lets a child refuse itself unshare (qemu-user takes no
// seccomp filter). Probed once, in a child.
bool UnshareRefusalHolds();
inline constexpr char kUnshareRefusalUnsupported[] =
    "no seccomp filter can be installed here";

// Whether an address-space limit binds this process's children: qemu-user
// takes setrlimit(RLIMIT_AS) and returns 0, but never applies it. Probed
// once, in a child.
bool AddressSpaceLimitHolds();
inline constexpr char kAddressSpaceLimitIgnored[] =
    "setrlimit(RLIMIT_AS) succeeds here but is not applied (qemu-user)";

// The emulator the built program runs under on this machine, or "" where it
// runs directly.
const char* ProgramEmulator();

// execve of the built program `path`, through ProgramEmulator() where there
// is one, with no descriptor but 0, 1 and 2 left open across it. Allocates
// nothing, so it may run between fork and exec; returns only on failure.
int ExecProgram(const char* path, char* const argv[], char* const envp[]);

// Run by root, makes the calling (child) process the unprivileged user
// nobody (65534), without root's groups, so that a directory of mode 000 is
// unreadable to it as to any user; run by anyone else, does nothing. False,
// with errno set, if the host refused. Allocates nothing, so it may run
// between fork and exec.
bool DropToUnprivilegedUser();

struct ProgramRun {
  std::vector<std::string> args;  // after the program's name
  std::string directory;          // working directory; empty: the test's
  // The child's environment is the test's without LANG, LANGUAGE, LC_* and
  // VELDRIX_*, with LC_ALL set to this (unless it is empty), and then
  // `environment` added.
  std::string locale = "C";
  Limits limits;  // applied just before exec, so they bind the program alone
  std::vector<std::string> environment;  // "NAME=value"
  // Run by root, the program runs as the unprivileged user nobody
  // (DropToUnprivilegedUser).
  bool unprivileged = false;
};

// The environment a child of `run` is given, as "NAME=value" entries.
std::vector<std::string> ChildEnvironment(const ProgramRun& run);

// What execve takes to start `program` as `run` says, made before fork so
// that the child allocates nothing between fork and exec.
struct ExecArguments {
  ExecArguments(const std::string& program, const ProgramRun& run);
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;

  std::vector<std::string> argStrings;
  std::vector<std::string> envStrings;
  std::vector<char*> argv;  // into argStrings, ended by nullptr
  std::vector<char*> envp;  // into envStrings, ended by nullptr
};

// Runs `program` as a child as `run` and `setup` say.
ChildResult RunProgram(const std::string& program, const ProgramRun& run,
                       const ChildSetup& setup = {});

// "exit 0", "signal 11 (Segmentation fault)", "timed out", "exec failed".
std::string DescribeEnd(const ChildResult& result);
