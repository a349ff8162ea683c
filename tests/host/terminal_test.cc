// The built program on a pseudo-terminal. The progress line appears only on
// a terminal, only once the scan has taken half a second, and it is gone
// before the first byte of the tree; a terminal that has hung up cannot take
// the tree, and the run says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

constexpr char kNotice[] = "Please wait....now scanning disk...\n\n";
constexpr char kErase[] = "\r\x1b[K";

struct TerminalRun {
  int status = -1;
  std::string terminal;  // what reached the pseudo-terminal
  std::string out;       // standard output, when not on the terminal
  std::string err;       // standard error, when not on the terminal
};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A child slowed from outside, until this object goes: it runs 1 ms in
// every 50, stopped by SIGSTOP for the rest.
class Slowed {
 public:
  explicit Slowed(pid_t pid) : pid_(pid) { Toggle(); }
  ~Slowed() {
    if (!running_) kill(pid_, SIGCONT);
  }
  Slowed(const Slowed&) = delete;
  Slowed& operator=(const Slowed&) = delete;

  // Stops or resumes the child if its moment has come; returns how many
  // milliseconds are left until the next one.
  int Step() {
    if (Clock::now() >= next_) Toggle();
    return static_cast<int>(
        std::chrono::ceil<milliseconds>(next_ - Clock::now()).count());
  }

 private:
  void Toggle() {
    kill(pid_, running_ ? SIGSTOP : SIGCONT);
    running_ = !running_;
    next_ = Clock::now() + milliseconds(running_ ? 1 : 49);
  }

  pid_t pid_;
  bool running_ = true;
  Clock::time_point next_;
};

// Runs veldrix in `dir` with standard error, and standard output too when
// `outOnTerminal`, on a pseudo-terminal in raw mode (or on pipes when
// `errOnTerminal` is false). From the notice on, the program runs 1 ms in
// every 50, so that its scan outlasts the line's delay however fast the
// disk is, until the line's first update has come; where standard error is
// no terminal no update may come, and the program is let go once the
// delay (0.5 s) is well past. With `hungUp`, the terminal's other end is
// closed before the program starts, and nothing is slowed. A terminal of 0
// `columns` reports no width; one too narrow for any line gets no update,
// which `updates` false says, and is let go as where standard error is no
// terminal. `option`, when given, is the program's one argument.
TerminalRun RunOnTerminal(const std::string& dir, bool errOnTerminal,
                          bool outOnTerminal, bool hungUp = false,
                          unsigned short columns = 0, bool updates = true,
                          const char* option = nullptr) {
  TerminalRun run;
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = columns;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return run;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return run;
  }

  if (hungUp) {
    close(master);
    master = -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (master >= 0) close(master);
    dup2(outOnTerminal ? slave : outPipe[1], STDOUT_FILENO);
    dup2(errOnTerminal ? slave : errPipe[1], STDERR_FILENO);
    close(slave);
    if (chdir(dir.c_str()) != 0) _exit(126);
    char program[] = VELDRIX_BINARY;
    char* argv[] = {program, const_cast<char*>(option), nullptr};
    char locale[] = "LC_ALL=C";
    // Reading directly keeps the scan slow enough to be caught running.
    char threads[] = "VELDRIX_THREADS=1";
    char* envp[] = {locale, threads, nullptr};
    ExecProgram(program, argv, envp);
    _exit(127);
  }
  close(slave);
  close(outPipe[1]);
  close(errPipe[1]);

  std::string& watched = errOnTerminal ? run.terminal : run.err;
  const bool updateComes = errOnTerminal && updates;
  bool noticed = hungUp;
  std::size_t afterNotice = 0;  // where updates may begin in `watched`
  std::optional<Slowed> slowed;
  Clock::time_point slowedUntil;
  int fds[3] = {master, outPipe[0], errPipe[0]};
  std::string* sinks[3] = {&run.terminal, &run.out, &run.err};
  char buffer[65536];
  for (int open = hungUp ? 2 : 3; open > 0;) {
    pollfd polled[3];
    int count = 0;
    for (int fd : fds) {
      if (fd >= 0) polled[count++] = {fd, POLLIN, 0};
    }
    if (slowed && (Clock::now() >= slowedUntil ||
                   (updateComes && watched.find("\rScanning: ", afterNotice) !=
                                       std::string::npos))) {
      EXPECT_TRUE(!updateComes || Clock::now() < slowedUntil)
          << "no update in 10 s";
      slowed.reset();
    }
    const int waited = poll(polled, count, slowed ? slowed->Step() : 10'000);
    if (waited < 0 || (waited == 0 && !slowed)) {
      ADD_FAILURE() << "no output for 10 s";
      kill(pid, SIGKILL);
      break;
    }
    for (int k = 0; k < count; ++k) {
      if (polled[k].revents == 0) continue;
      const int slot = polled[k].fd == master       ? 0
                       : polled[k].fd == outPipe[0] ? 1
                                                    : 2;
      const ssize_t got = read(fds[slot], buffer, sizeof buffer);
      if (got <= 0) {  // EIO on the terminal once the program is gone
        close(fds[slot]);
        fds[slot] = -1;
        --open;
        continue;
      }
      sinks[slot]->append(buffer, got);
    }
    if (!noticed && watched.find(kNotice) != std::string::npos) {
      noticed = true;
      afterNotice = watched.find(kNotice) + sizeof kNotice - 1;
      slowed.emplace(pid);
      slowedUntil = Clock::now() + milliseconds(updateComes ? 10'000 : 800);
    }
  }
  EXPECT_TRUE(noticed) << "the notice never came";
  slowed.reset();  // left slowed only when the wait gave up
  for (int fd : fds) {
    if (fd >= 0) close(fd);  // left open only when the wait gave up
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class TerminalTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempTree;
    // Wide enough that the scan is still going when the program is let go
    // again after its pause.
    MakeBroadTree(tree_->path(), 200, 100);
    plain_ = new ChildResult(
        RunBinary({{}, tree_->path(), "C", {}, {"VELDRIX_THREADS=1"}}));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tree_;
  }

  static TempTree* tree_;
  static ChildResult* plain_;
};

TempTree* TerminalTest::tree_ = nullptr;
ChildResult* TerminalTest::plain_ = nullptr;

// The updates between the notice and the erase, each the count of
// directories followed by `rest`; fails the test when anything else is
// there.
void ExpectUpdatesThenErase(const std::string& shown,
                            const std::string& rest = " directories, 0 files") {
  ASSERT_GE(shown.size(), sizeof kErase - 1) << shown;
  EXPECT_EQ(shown.substr(shown.size() - (sizeof kErase - 1)), kErase);
  const std::string updates =
      shown.substr(0, shown.size() - (sizeof kErase - 1));
  const std::regex update("\rScanning: ([0-9]{1,3}(,[0-9]{3})*)" + rest);
  EXPECT_EQ(std::regex_replace(updates, update, ""), "") << updates;
  long last = 0;
  int count = 0;
  for (auto it = std::sregex_iterator(updates.begin(), updates.end(), update);
       it != std::sregex_iterator(); ++it, ++count) {
    std::string digits = (*it)[1];
    std::erase(digits, ',');
    const long directories = std::stol(digits);
    EXPECT_GE(directories, last);
    EXPECT_LE(directories, 20'201);
    last = directories;
  }
  EXPECT_GE(count, 1) << "no update was shown";
}

TEST_F(TerminalTest, ShownOnATerminalAndErasedBeforeTheTree) {
  ASSERT_EQ(plain_->exitCode, 0);
  const std::size_t bannerEnd = plain_->err.size();  // banner and notice

  const TerminalRun apart = RunOnTerminal(tree_->path(), true, false);
  EXPECT_EQ(apart.status, 0);
  EXPECT_EQ(apart.out, plain_->out);
  ASSERT_EQ(apart.terminal.compare(0, bannerEnd, plain_->err), 0)
      << apart.terminal;
  ExpectUpdatesThenErase(apart.terminal.substr(bannerEnd));

  // With the tree on the same terminal, the erase comes before its first
  // byte and the tree follows whole.
  const TerminalRun together = RunOnTerminal(tree_->path(), true, true);
  EXPECT_EQ(together.status, 0);
  ASSERT_EQ(together.terminal.compare(0, bannerEnd, plain_->err), 0);
  const std::size_t erase = together.terminal.find(kErase, bannerEnd);
  ASSERT_NE(erase, std::string::npos)
      << together.terminal.substr(bannerEnd, 200);
  const std::size_t treeStart = erase + sizeof kErase - 1;
  ExpectUpdatesThenErase(
      together.terminal.substr(bannerEnd, treeStart - bannerEnd));
  EXPECT_TRUE(SameListing(together.terminal.substr(treeStart), plain_->out));
}

// A narrow terminal gets the count of directories alone, and one narrower
// still no line at all, so that the line never wraps.
TEST_F(TerminalTest, FitsANarrowTerminal) {
  const std::size_t bannerEnd = plain_->err.size();
  const TerminalRun cut = RunOnTerminal(tree_->path(), true, false, false, 30);
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.out, plain_->out);
  ASSERT_EQ(cut.terminal.compare(0, bannerEnd, plain_->err), 0) << cut.terminal;
  ExpectUpdatesThenErase(cut.terminal.substr(bannerEnd), " dirs");

  // "Scanning: 1 dirs" takes 16 columns.
  const TerminalRun none =
      RunOnTerminal(tree_->path(), true, false, false, 16, false);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, plain_->out);
  EXPECT_EQ(none.terminal, plain_->err);
}

TEST_F(TerminalTest, NothingIsAddedWhenStandardErrorIsNoTerminal) {
  // Standard output alone on the terminal, and both on pipes: a scan that
  // takes as long shows no line.
  for (bool outOnTerminal : {true, false}) {
    SCOPED_TRACE(outOnTerminal ? "stdout on a terminal" : "both on pipes");
    const TerminalRun run = RunOnTerminal(tree_->path(), false, outOnTerminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, plain_->err);
    EXPECT_TRUE(
        SameListing(outOnTerminal ? run.terminal : run.out, plain_->out));
  }
}

// The document goes out while the scan runs: into a pipe, the line shows as
// ever; onto the terminal the line is on, it would be cut by the line, so
// no line shows there.
TEST_F(TerminalTest, JsonOnTheSameTerminalShowsNoLine) {
  const ChildResult json =
      RunBinary({{"-J"}, tree_->path(), "C", {}, {"VELDRIX_THREADS=1"}});
  ASSERT_EQ(json.exitCode, 0);
  ASSERT_EQ(json.err, plain_->err);
  const std::size_t bannerEnd = plain_->err.size();

  const TerminalRun apart =
      RunOnTerminal(tree_->path(), true, false, false, 0, true, "-J");
  EXPECT_EQ(apart.status, 0);
  EXPECT_EQ(apart.out, json.out);
  ASSERT_EQ(apart.terminal.compare(0, bannerEnd, plain_->err), 0);
  ExpectUpdatesThenErase(apart.terminal.substr(bannerEnd));

  const TerminalRun together =
      RunOnTerminal(tree_->path(), true, true, false, 0, false, "-J");
  EXPECT_EQ(together.status, 0);
  EXPECT_EQ(together.terminal, plain_->err + json.out);
}

TEST_F(TerminalTest, TerminalThatHungUpEndsTheRunWithTheReason) {
  const TerminalRun run = RunOnTerminal(tree_->path(), false, true, true);
  EXPECT_EQ(run.status, 255);
  const std::string tail =
      std::string(kNotice) +
      "Error: cannot write the directory tree: Input/output error\n";
  ASSERT_GE(run.err.size(), tail.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail);
}

}  // namespace
}  // namespace host_test
