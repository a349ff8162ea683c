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
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/ahead_reader.h"
#include "platform/posix/ahead_tree.h"
#include "platform/posix/host_path.h"

// For tests only: forces read-ahead on or off whatever the disk, and may set
// the number of threads and the memory budget (0 keeps the host's choice).
struct ReadAheadSettings {
  bool enabled = true;
  int threads = 0;
  std::size_t budgetBytes = 0;
};

// Replaces the automatic choice for walks that start from now on, until
// called again; nullptr goes back to the automatic choice.
void SetReadAheadForTest(const ReadAheadSettings* settings);

struct ReadAhead {
  // Owned by the scan's thread.
  bool walking = false;         // the walk is followed; read-ahead may serve it
  std::vector<AheadDir*> path;  // the directories the scan is inside
  std::string pathText;         // their names below the root, as in HostPath
  AheadDir* direct = nullptr;   // being read directly by the scan
  ChildNames directNames;
  std::int64_t outstanding = 0;  // found, not yet asked for

  // Shared with the workers, under `mutex`.
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable dirDone;
  std::unique_ptr<AheadDir> root;
  std::vector<AheadDir*> pending;  // a heap, earliest need on top
  std::size_t held = 0;            // bytes of listings and children held
  bool full = false;               // held reached the budget; workers rest
  int idle = 0;
  AheadDir* awaited = nullptr;
  bool stopping = false;

  // Set when a walk starts, before any worker runs.
  std::vector<std::thread> threads;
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
  kDirect,  // read the directory from the host, and report it (below)
  kServed,  // `served` holds the listing
  kFailed,  // the directory cannot be read: the search fails
};

// Called by DosFindFirst with the parsed pattern and the number of searches
// still open.
AheadAnswer BeginListing(ReadAhead& ahead, const HostPath& path,
                         int openSearches,
                         std::unique_ptr<AheadListing>& served);

// Reports on a listing read directly after kDirect: the directory, once
// opened, with its device and inode; each entry handed out; the end of the
// listing, with its descriptor (-1 when it could not be opened); or its close
// before the end.
void DirectOpened(ReadAhead& ahead, dev_t dev, ino_t ino);
void DirectEntry(ReadAhead& ahead, const FILEFINDBUF& entry);
void DirectEnded(ReadAhead& ahead, int fd);
void DirectAbandoned(ReadAhead& ahead);
