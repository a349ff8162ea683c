// The built program run as a child and watched from outside while it runs,
// as any user can through /proc: the read-ahead threads it shows, and what
// the whole process cost in voluntary context switches, its threads that
// ended before it included.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// Threads named "read-ahead" in process `pid` at this moment.
int CountReadAheadThreadsOf(pid_t pid);

// The read-ahead threads of `pid` after they were all joined. Under an
// emulator a joined thread's host thread ends a moment after the join
// returns, so there the count is given up to a second to reach 0.
int ReadAheadThreadsLeftAfterJoin(pid_t pid);

struct Watch {
  // Called with the child's pid each time read-ahead threads are seen, until
  // it returns true: it has done what it was for.
  std::function<bool(pid_t)> whileReadingAhead;
  bool keepOutput = false;   // standard output in `end.out`, else /dev/null
  int timeoutSeconds = 120;  // then the child is killed
};

struct WatchedRun {
  ChildResult end;               // how it ended, and standard error
  int mostReadAheadThreads = 0;  // seen at once
  long voluntarySwitches = -1;   // of every thread, from wait4's usage
  bool acted = false;            // whileReadingAhead returned true
};

// Runs `program` as `run` says (its `limits` applied just before exec),
// polling its threads until it ends.
WatchedRun WatchProgram(const std::string& program, const ProgramRun& run,
                        const Watch& watch = {});

// Which threads of the built program read directories, for tests that must
// tell whether the scan or its workers did: no /proc counter sees
// getdents64, so the program runs traced, under a seccomp filter that stops
// it at that call alone, and each call is counted for the thread that made
// it. With `cpu` >= 0 the program may run on that CPU only. With
// `delayMicroseconds` > 0 each call is held that long before it goes on, as
// a file system far away would hold it, while other threads' calls go on:
// the calling thread sleeps, and takes no CPU meanwhile.
struct DirectoryReads {
  bool traced = false;   // else the host refused tracing; `end.err` says why
  ChildResult end;       // with standard output
  long byScan = 0;       // calls of the program's first thread
  long byOthers = 0;     // of all its other threads
  int otherReaders = 0;  // threads other than the first that made any
};
DirectoryReads TraceDirectoryReads(const std::string& program,
                                   const ProgramRun& run, int cpu = -1,
                                   int delayMicroseconds = 0);

// Every name the built program asked the host to open (openat, openat2,
// open), as the call gave it, in the order asked, and whether the program's
// first thread asked: the program runs traced, stopped at those calls alone.
struct OpenedNames {
  bool traced = false;  // else the host refused tracing; `end.err` says why
  bool unread = false;  // a call's arguments could not be read
  ChildResult end;      // with standard output
  struct Open {
    std::string name;
    bool byScan;
  };
  std::vector<Open> opens;
};
OpenedNames TraceOpenedNames(const std::string& program, const ProgramRun& run);
