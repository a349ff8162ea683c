// Output that cannot be written: the run goes on and ends with the status it
// would have had, since write errors are not detected; and a reader that
// stops early ends the program the ordinary way, by SIGPIPE, or with status
// 0 where SIGPIPE is ignored.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr char kNotice[] = "Please wait....now scanning disk...\n\n";
constexpr char kRefused[] = "Error: Drive letter must be provided!\n";

class OutputFailureTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempTree;
    // Listing far larger than a pipe's buffer, so writes go on after a
    // reader has gone.
    BuildTree(tree_->path(), 4000, 20, 1);
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }

  static ProgramRun Options() {
    ProgramRun options;
    options.directory = tree_->path();
    return options;
  }

  static TempTree* tree_;
};

TempTree* OutputFailureTest::tree_ = nullptr;

TEST_F(OutputFailureTest, UnwritableOutputKeepsTheStatus) {
  struct Case {
    const char* name;
    const char* argument;  // nullptr for none
    Stream out;
    Stream err;
    int status;
  };
  const Case cases[] = {
      {"stdout closed", nullptr, Stream::kClosed, Stream::kPipe, 0},
      {"stdout full", nullptr, Stream::kDevFull, Stream::kPipe, 0},
      {"stderr closed", nullptr, Stream::kPipe, Stream::kClosed, 0},
      {"stderr full", nullptr, Stream::kPipe, Stream::kDevFull, 0},
      {"both full", nullptr, Stream::kDevFull, Stream::kDevFull, 0},
      {"both closed", nullptr, Stream::kClosed, Stream::kClosed, 0},
      {"refused, stdout closed", "1", Stream::kClosed, Stream::kPipe, 255},
      {"refused, stdout full", "1", Stream::kDevFull, Stream::kPipe, 255},
      {"refused, stderr full", "1", Stream::kPipe, Stream::kDevFull, 255},
      {"refused, both closed", "1", Stream::kClosed, Stream::kClosed, 255},
  };
  ProgramRun plain = Options();
  const ChildResult reference = RunProgram(VELDRIX_BINARY, plain);
  ASSERT_EQ(DescribeEnd(reference), "exit 0");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun options = Options();
    if (c.argument != nullptr) options.args = {c.argument};
    ChildSetup setup;
    setup.out = c.out;
    setup.err = c.err;
    const ChildResult result = RunProgram(VELDRIX_BINARY, options, setup);
    EXPECT_EQ(DescribeEnd(result), "exit " + std::to_string(c.status));
    // What could still be written is what it always writes.
    if (c.err == Stream::kPipe) {
      const std::string tail = c.status == 0 ? kNotice : kRefused;
      EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
    }
    if (c.out == Stream::kPipe) {
      EXPECT_EQ(result.out, c.status == 0 ? reference.out : "");
    }
  }
}

TEST_F(OutputFailureTest, ReaderThatStopsEarlyEndsItBySigpipe) {
  ChildSetup setup;
  setup.readFirstLineOnly = true;
  const ChildResult result = RunProgram(VELDRIX_BINARY, Options(), setup);
  EXPECT_EQ(DescribeEnd(result), "signal " + std::to_string(SIGPIPE) + " (" +
                                     strsignal(SIGPIPE) + ")");
  EXPECT_EQ(result.out.rfind("\\ (has ", 0), 0u) << result.out;
  // Silently: only the banner and the notice.
  EXPECT_EQ(result.err.find("Out of Memory"), std::string::npos);
  EXPECT_EQ(result.err.substr(result.err.size() - sizeof kNotice + 1), kNotice);
}

TEST_F(OutputFailureTest, ReaderThatStopsEarlyWithSigpipeIgnoredExitsZero) {
  ChildSetup setup;
  setup.readFirstLineOnly = true;
  setup.ignoreSigpipe = true;
  const ChildResult result = RunProgram(VELDRIX_BINARY, Options(), setup);
  EXPECT_EQ(DescribeEnd(result), "exit 0");
  EXPECT_EQ(result.err.find("Out of Memory"), std::string::npos);
  EXPECT_EQ(result.err.substr(result.err.size() - sizeof kNotice + 1), kNotice);
}

}  // namespace
