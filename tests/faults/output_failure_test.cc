// Output that cannot be written: a tree that does not reach standard output
// whole ends the run with one line on standard error and status 255; a
// reader that stops early ends the program by SIGPIPE where that has its
// default action; failing to write standard error changes nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_shapes.h"

namespace {

constexpr char kNotice[] = "Please wait....now scanning disk...\n\n";
constexpr char kRefused[] = "Error: Drive letter must be provided!\n";

std::string CannotWrite(int error) {
  return std::string(kNotice) +
         "Error: cannot write the directory tree: " + std::strerror(error) +
         "\n";
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class OutputFailureTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempTree;
    // Listing far larger than a pipe's buffer, so writes go on after a
    // reader has gone.
    MakeWideTree(tree_->path(), 4000, 20, 1);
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

TEST_F(OutputFailureTest, UnwritableTreeEndsWithTheReasonAndStatus255) {
  struct Case {
    const char* name;
    const char* argument;  // nullptr for none
    Stream out;
    Stream err;
    int status;
    std::string errTail;  // when standard error is a pipe
  };
  const Case cases[] = {
      {"stdout closed", nullptr, Stream::kClosed, Stream::kPipe, 255,
       CannotWrite(EBADF)},
      {"stdout full", nullptr, Stream::kDevFull, Stream::kPipe, 255,
       CannotWrite(ENOSPC)},
      {"stderr closed", nullptr, Stream::kPipe, Stream::kClosed, 0, ""},
      {"stderr full", nullptr, Stream::kPipe, Stream::kDevFull, 0, ""},
      {"both full", nullptr, Stream::kDevFull, Stream::kDevFull, 255, ""},
      {"both closed", nullptr, Stream::kClosed, Stream::kClosed, 255, ""},
      {"refused, stdout closed", "1", Stream::kClosed, Stream::kPipe, 255,
       kRefused},
      {"refused, stdout full", "1", Stream::kDevFull, Stream::kPipe, 255,
       kRefused},
      {"refused, stderr full", "1", Stream::kPipe, Stream::kDevFull, 255, ""},
      {"refused, both closed", "1", Stream::kClosed, Stream::kClosed, 255, ""},
  };
  ProgramRun plain = Options();
  const ChildResult reference = RunProgram(VELDRIX_BINARY, plain);
  ASSERT_EQ(DescribeEnd(reference), "exit 0");
  ASSERT_TRUE(EndsWith(reference.err, kNotice));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun options = Options();
    if (c.argument != nullptr) options.args = {c.argument};
    ChildSetup setup;
    setup.out = c.out;
    setup.err = c.err;
    const ChildResult result = RunProgram(VELDRIX_BINARY, options, setup);
    EXPECT_EQ(DescribeEnd(result), "exit " + std::to_string(c.status));
    if (c.err == Stream::kPipe) {
      // The banner as always, then exactly the one line.
      EXPECT_TRUE(EndsWith(result.err, c.errTail)) << result.err;
      EXPECT_EQ(
          result.err.substr(0, result.err.size() - c.errTail.size()),
          reference.err.substr(0, reference.err.size() - sizeof kNotice + 1));
    }
    if (c.out == Stream::kPipe) {
      EXPECT_EQ(result.out, c.argument == nullptr ? reference.out : "");
    }
  }
}

// The document goes out while the scan runs: a failed write ends it there,
// as it ends the listing.
TEST_F(OutputFailureTest, UnwritableDocumentEndsWithTheReasonAndStatus255) {
  const struct {
    Stream out;
    int error;
  } cases[] = {{Stream::kClosed, EBADF}, {Stream::kDevFull, ENOSPC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ProgramRun options = Options();
    options.args = {"-J"};
    ChildSetup setup;
    setup.out = c.out;
    const ChildResult result = RunProgram(VELDRIX_BINARY, options, setup);
    EXPECT_EQ(DescribeEnd(result), "exit 255");
    EXPECT_TRUE(EndsWith(result.err, CannotWrite(c.error))) << result.err;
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
  EXPECT_TRUE(EndsWith(result.err, kNotice)) << result.err;
}

TEST_F(OutputFailureTest, ReaderThatStopsEarlyWithSigpipeIgnoredIsAFailure) {
  ChildSetup setup;
  setup.readFirstLineOnly = true;
  setup.ignoreSigpipe = true;
  const ChildResult result = RunProgram(VELDRIX_BINARY, Options(), setup);
  EXPECT_EQ(DescribeEnd(result), "exit 255");
  EXPECT_TRUE(EndsWith(result.err, CannotWrite(EPIPE))) << result.err;
  EXPECT_EQ(result.err.find("Out of Memory"), std::string::npos);
}

}  // namespace
