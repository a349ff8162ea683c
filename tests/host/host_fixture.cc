#include "tests/host/host_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tree/dir_table.h"
#include "tree/drive_scan.h"
#include "tree/tree_printer.h"

namespace host_test {
namespace {

constexpr unsigned kChildTimeoutSeconds = 60;

std::string Errno(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Reads both pipes to their end at once, so a child that fills one while
// the test waits on the other cannot stall.
void Drain(int outFd, int errFd, ChildResult& result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  char buffer[64 * 1024];
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << Errno("poll");
      return;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[k].fd = -1;
        --open;
      }
    }
  }
}

struct ThreadWork {
  const std::function<int()>* body;
  int result;
};

void* RunThreadWork(void* arg) {
  auto* work = static_cast<ThreadWork*>(arg);
  work->result = (*work->body)();
  return nullptr;
}

// Runs `body` in a thread whose stack is `stackSize` bytes.
int OnSmallStack(std::size_t stackSize, const std::function<int()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (pthread_attr_setstacksize(&attr, stackSize) != 0) {
    std::fprintf(stderr, "cannot set a stack of %zu bytes\n", stackSize);
    return kChildSkipped;
  }
  ThreadWork work{&body, -1};
  pthread_t thread;
  if (pthread_create(&thread, &attr, RunThreadWork, &work) != 0) {
    std::fprintf(stderr, "pthread_create failed\n");
    return 1;
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return work.result;
}

}  // namespace

TempTree::TempTree() : TempTree(std::getenv("TMPDIR")) {}

TempTree::TempTree(const char* base) {
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/veldrix-host-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << Errno("mkdtemp " + pattern);
    return;
  }
  path_ = pattern;
}

TempTree::~TempTree() {
  if (path_.empty()) return;
  if (testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept the fixture of the failed test: %s\n",
                 path_.c_str());
    return;
  }
  // rm copes with trees deeper than PATH_MAX, which nftw does not.
  const ChildResult removed = RunInChild([this] {
    execlp("rm", "rm", "-rf", "--one-file-system", "--", path_.c_str(),
           static_cast<char*>(nullptr));
    return 127;
  });
  if (removed.exitCode != 0) {
    ADD_FAILURE() << "could not remove " << path_ << ": " << removed.err;
  }
}

std::string TempTree::operator/(std::string_view relative) const {
  std::string path = path_;
  path += '/';
  path += relative;
  return path;
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) ADD_FAILURE() << Errno("mkdir " + path);
}

void MakeFile(const std::string& path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << Errno("create " + path);
    return;
  }
  close(fd);
}

void MakeFiles(const std::string& dir, int count, std::string_view prefix) {
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    ADD_FAILURE() << Errno("open " + dir);
    return;
  }
  std::string name;
  for (int k = 0; k < count; ++k) {
    name.assign(prefix);
    name += std::to_string(k);
    const int fd = openat(dirFd, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      ADD_FAILURE() << Errno("create " + dir + "/" + name);
      break;
    }
    close(fd);
  }
  close(dirFd);
}

std::vector<std::string> ReadOrder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) {
    ADD_FAILURE() << Errno("opendir " + dir);
    return names;
  }
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names.emplace_back(entry->d_name);
  }
  closedir(stream);
  return names;
}

std::vector<std::string> InReadOrder(const std::string& dir,
                                     const std::vector<std::string>& names) {
  std::map<std::string, std::size_t> position;
  const std::vector<std::string> order = ReadOrder(dir);
  for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = k;
  std::vector<std::string> sorted = names;
  for (const std::string& name : sorted) {
    if (position.count(name) == 0) ADD_FAILURE() << name << " not in " << dir;
  }
  std::sort(sorted.begin(), sorted.end(),
            [&](const std::string& a, const std::string& b) {
              return position[a] < position[b];
            });
  return sorted;
}

ChildResult RunInChild(const std::function<int()>& body) {
  ChildResult result;
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << Errno("pipe2");
    return result;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << Errno("pipe2");
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  // Whatever the test process still buffers must not be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A scan that never ends (a loop the search failed to see) is ended
    // by SIGALRM instead of hanging the suite; the alarm survives exec.
    alarm(kChildTimeoutSeconds);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // Close-on-exec does not close them for a body that never execs, and
    // tests count this child's descriptors.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    const int status = body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << Errno("fork");
  } else {
    Drain(outPipe[0], errPipe[0], result);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return result;
}

bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    std::perror("unshare(CLONE_NEWNS)");
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("mount --make-rprivate /");
    return false;
  }
  return true;
}

bool ApplyLimits(const Limits& limits) {
  const auto apply = [](int resource, rlim_t value) {
    if (value == 0) return true;
    const rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
  };
  return apply(RLIMIT_AS, limits.addressSpace) &&
         apply(RLIMIT_NOFILE, limits.openFiles);
}

ChildResult RunBinary(const BinaryRun& run) {
  return RunInChild([&run] {
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) {
      std::perror("chdir");
      return 126;
    }
    std::string program = VELDRIX_BINARY;
    std::vector<char*> argv{program.data()};
    std::vector<std::string> args = run.args;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = run.env;
    if (!run.locale.empty()) env.push_back("LC_ALL=" + run.locale);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (!ApplyLimits(run.limits)) {
      std::perror("setrlimit");
      return 126;
    }
    execve(program.c_str(), argv.data(), envp.data());
    std::perror("execve");
    return 127;
  });
}

int ScanCurrentDrive(std::size_t stackSize) {
  const std::function<int()> scan = [] {
    NodeTable table;
    if (!ScanDrive(table, "\\", 1)) return 255;
    PrintTree(table, stdout, kCp437Glyphs);
    return 0;
  };
  return stackSize == 0 ? scan() : OnSmallStack(stackSize, scan);
}

ChildResult ListTree(const std::string& dir, const Limits& limits,
                     std::size_t stackSize) {
  return RunInChild([&] {
    if (chdir(dir.c_str()) != 0) {
      std::perror("chdir");
      return 126;
    }
    if (!ApplyLimits(limits)) {
      std::perror("setrlimit");
      return 126;
    }
    return ScanCurrentDrive(stackSize);
  });
}

std::string Line(std::string_view prefix, std::string_view name, int files) {
  std::string line(prefix);
  line += name;
  line += " (has ";
  line += std::to_string(files);
  line += " files)\n";
  return line;
}

std::string Siblings(std::string_view columns, const std::vector<Shown>& run) {
  std::string text;
  for (std::size_t k = 0; k < run.size(); ++k) {
    std::string prefix(columns);
    prefix += k + 1 < run.size() ? kJunction : kCorner;
    text += Line(prefix, run[k].name, run[k].files);
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

testing::AssertionResult SameListing(const std::string& actual,
                                     const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const std::vector<std::string> got = Lines(actual);
  const std::vector<std::string> want = Lines(expected);
  std::size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "listings differ at line " << k + 1 << " (" << got.size()
          << " lines, expected " << want.size() << ")";
  if (k < got.size())
    failure << "\n  got:      " << testing::PrintToString(got[k]);
  if (k < want.size())
    failure << "\n  expected: " << testing::PrintToString(want[k]);
  if (k == got.size() && k == want.size()) failure << "; the line ends differ";
  return failure;
}

}  // namespace host_test
