// Read-ahead for the POSIX directory search. The scan lists one directory at
// a time, depth first; when a listing shows subdirectories, worker threads
// read them (and the directories below, earliest need first) into memory, so
// that the scan's search of one of them is served without a system call. What
// the scan sees is what its own reading would give: the same entries in the
// same order, the same attribute words, the same checks, the same failures.
//
// The search layer follows one walk at a time: a listing of the drive's root
// starts it, and it must then ask for directories in the scan's order, one
// search open at a time. Anything else stops read-ahead until the next root
// listing, and the search goes on reading directly. Threads are joined when
// the walk has asked for every directory it found, when it strays, or when
// the search state is destroyed.
//
// Each walk reads as VELDRIX_THREADS says when it starts: 1 reads directly; 2
// to 1024 reads ahead with at most that many workers; unset, empty or any
// other value leaves it to the disk (JudgeDisk), with one worker per CPU.
// The scan always reads the directory it will ask for next itself, so a
// worker never holds it up, and threads start only once a listing shows more
// than one subdirectory: a chain is read directly throughout.
#pragma once

#include <sys/types.h>

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/posix/ahead_limits.h"
#include "platform/posix/ahead_reader.h"
#include "platform/posix/ahead_tree.h"
#include "platform/posix/host_path.h"
#include "platform/posix/soft_alloc.h"

struct ReadAhead {
  // Owned by the scan's thread.
  bool walking = false;         // the walk is followed; read-ahead may serve it
  SoftVector<AheadDir*> path;  // the directories the scan is inside
  SoftString pathText;         // their names below the root, as in HostPath
  std::uint64_t lastParse = 0;  // HostPath::parses when pathText was matched
  AheadDir* scanReading = nullptr;  // being read by the scan itself
  ChildNames scanNames;  // its subdirectories, as they come
  std::int64_t outstanding = 0;  // found, not yet asked for
  bool decided = false;          // the disk suits parallel reads
  std::int64_t readTimes[kTimedReads] = {};
  int timedReads = 0;
  bool memoryLimited = false;  // under an address-space limit
  int sinceMemoryCheck = 0;

  // Shared with the workers, under `mutex`.
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable dirDone;
  SoftUnique<AheadDir> root;
  // Directories with children no worker has taken yet, a heap with the
  // parent of the earliest needed one on top.
  SoftVector<AheadDir*> pending;
  std::size_t unmade = 0;  // children waiting in `pending`
  std::size_t heldBytes = 0;       // of listings and nodes held
  bool full = false;               // held reached the budget; workers rest
  int idle = 0;
  AheadDir* awaited = nullptr;
  bool stopping = false;
  bool exhausted = false;          // memory ran out: read-ahead gives way

  // Set when a walk starts, before any worker runs.
  SoftVector<pthread_t> threads;
  int threadLimit = 0;
  std::size_t claimLimit = 0;  // workers start a directory only below this
  ReadRules rules;
  DescriptorBudget fds;

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();
};

enum class AheadAnswer {
  kScanReads,  // the scan reads the directory from the host, and reports it
  kServed,     // `served` holds the listing
  kFailed,     // the directory cannot be read: the search fails
};

// Called by DosFindFirst with the parsed pattern and the number of searches
// still open.
AheadAnswer BeginListing(ReadAhead& ahead, const HostPath& path,
                         int openSearches, SoftUnique<ServedListing>& served);

// Reports on a listing the scan reads itself after kScanReads: the directory
// once opened, with its device and inode (the root with the rule for opening
// the drive's directories, which workers then follow too); each entry handed
// out; the end of the listing, with its descriptor (-1 when it could not be
// opened); or its close before the end.
void ScanOpened(ReadAhead& ahead, dev_t dev, ino_t ino, DriveRules& drive);
void ScanEntry(ReadAhead& ahead, const FILEFINDBUF& entry);
void ScanEnded(ReadAhead& ahead, int fd);
void ScanAbandoned(ReadAhead& ahead);

// True while the walk wants to know what the scan's reads take, and the time
// in nanoseconds that one took to open and to return its first entry.
bool TimesScanReads(const ReadAhead& ahead);
void ScanTimed(ReadAhead& ahead, std::int64_t nanoseconds);
