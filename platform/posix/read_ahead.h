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

#include <cstdint>

#include "platform/posix/ahead_tree.h"
#include "platform/posix/drive_directory.h"
#include "platform/posix/host_path.h"
#include "platform/posix/soft_alloc.h"

enum class AheadAnswer {
  kScanReads,  // the scan reads the directory from the host, and reports it
  kServed,     // `served` holds the listing
  kFailed,     // the directory cannot be read: the search fails
};

namespace ahead_impl {
struct ReadAheadState;
}

class ReadAhead;

// A listing the scan reads itself while read-ahead follows the walk: the
// scan reports through it what it finds, so that read-ahead learns the
// directory's subdirectories. Destroyed before Ended, it stands for a listing
// given up before its end. Empty (every call a no-op) when read-ahead does
// not follow this listing.
class ScanRead {
 public:
  ScanRead() = default;
  ScanRead(ScanRead&& other) noexcept : ahead_(other.ahead_) {
    other.ahead_ = nullptr;
  }
  ScanRead& operator=(ScanRead&& other) noexcept;
  ScanRead(const ScanRead&) = delete;
  ScanRead& operator=(const ScanRead&) = delete;
  ~ScanRead();

  // The directory, once opened, with its device and inode; for the drive's
  // root also the rule for opening its directories, which workers then
  // follow too.
  void Opened(dev_t dev, ino_t ino, DriveRules& drive);
  // Each entry handed out.
  void Entry(const FILEFINDBUF& entry);
  // The end of the listing, with its descriptor (-1 when the directory could
  // not be opened).
  void Ended(int fd);

 private:
  friend class ReadAhead;
  explicit ScanRead(ReadAhead* ahead) : ahead_(ahead) {}
  ReadAhead* ahead_ = nullptr;
};

// What beginning a listing gives the search.
struct Begun {
  AheadAnswer answer = AheadAnswer::kScanReads;
  SoftUnique<ServedListing> served;  // kServed: the listing
  ScanRead read;                     // kScanReads: its report
};

// The search layer's one read-ahead. Its state, the workers and the walk they
// follow, is its own (read_ahead.cc): the search sees only these calls.
class ReadAhead {
 public:
  ReadAhead();
  ~ReadAhead();  // stops the workers and frees all it holds
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Called by DosFindFirst with the parsed pattern and the number of
  // searches still open.
  Begun BeginListing(const HostPath& path, int openSearches);

  // True while the walk wants to know what the scan's reads take, and the
  // time in nanoseconds that one took to open and to return its first
  // entry.
  bool TimesScanReads() const;
  void ScanTimed(std::int64_t nanoseconds);

 private:
  friend class ScanRead;
  bool FollowsScanRead() const;
  void ScanOpened(dev_t dev, ino_t ino, DriveRules& drive);
  void ScanEntry(const FILEFINDBUF& entry);
  void ScanEnded(int fd);
  void ScanAbandoned();

  SoftUnique<ahead_impl::ReadAheadState> state_;  // made by the first walk
};
