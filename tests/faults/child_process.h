// Runs the built program as a child process under the conditions a test
// sets (address-space limit, closed or full output, a reader that stops
// early) and collects what it wrote and how it ended, never waiting longer
// than a deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Stream {
  kPipe,     // captured
  kClosed,   // the descriptor is not open in the child
  kDevFull,  // every write fails with ENOSPC
};

struct ChildOptions {
  std::vector<std::string> args;  // after the program's name
  std::string directory = ".";    // working directory
  std::string locale = "C";       // LC_ALL
  Stream out = Stream::kPipe;
  Stream err = Stream::kPipe;
  std::uint64_t addressSpaceLimit = 0;  // RLIMIT_AS in bytes; 0 for none
  bool ignoreSigpipe = false;
  // Close the read end of standard output after the first line, as
  // `| head -1` does.
  bool readFirstLineOnly = false;
  int timeoutSeconds = 60;
};

struct ChildResult {
  bool timedOut = false;
  bool execFailed = false;  // execve itself returned
  int exitCode = -1;        // when it exited
  int signal = 0;           // when a signal ended it
  std::string out;
  std::string err;
};

// Runs `program` with LC_ALL set to `options.locale` in the environment.
ChildResult RunChild(const std::string& program, const ChildOptions& options);

// "exit 0", "signal 11 (Segmentation fault)", "timed out", ...
std::string DescribeEnd(const ChildResult& result);
