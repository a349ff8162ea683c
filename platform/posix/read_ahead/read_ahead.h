// Read-ahead for the POSIX directory search: the one class the search sees.
// The scan lists one directory at a time, depth first; when listings show
// enough directories waiting, worker threads read them (and the directories
// below) into memory, so that the scan's search of one of them is served
// without a system call. What the scan sees is what its own reading would
// give: the same entries in the same order, the same attribute words, the
// same checks, the same failures.
//
// It follows one walk at a time: a listing of the drive's root starts it,
// and the search must then ask for directories in the scan's order, one
// search open at a time. Anything else stops read-ahead until the next root
// listing, and the search reads directly. Threads are joined when the walk
// has asked for every directory it found, when it strays, when memory or
// descriptors run short, and when this object is destroyed.
//
// Each walk reads as VELDRIX_THREADS says when it starts: 1 reads directly;
// 2 to 1024 reads ahead with at most that many workers; unset, empty or any
// other value reads ahead with one worker per CPU, 16 at most, whatever the
// disk says of itself.
// The scan always reads the directory it will ask for next itself, unless a
// worker has begun it, so a chain is read with no hand-over at all, and
// threads start only once enough directories wait.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/dos_calls.h"
#include "platform/posix/drive_directory.h"
#include "platform/posix/host_path.h"
#include "platform/posix/read_ahead/level_descriptors.h"
#include "platform/posix/read_ahead/listing.h"
#include "platform/posix/soft_alloc.h"

namespace read_ahead {
struct Walk;
}

class ReadAhead {
 public:
  explicit ReadAhead(read_ahead::LevelDescriptors levels);
  ~ReadAhead();  // stops the workers and frees all it holds
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  enum class Answer {
    kServed,       // `served` holds the listing
    kFailed,       // the directory cannot be read: the search fails
    kScanReads,    // the search reads the directory from the host
    kScanReports,  // ... and reports what it finds: Opened, Entry, Ended
  };

  // For each listing the search begins: the step its pattern takes, and the
  // number of searches still open.
  Answer Begin(const PathStep& step, int openSearches, ServedListing& served);

  // What the search finds, after kScanReports: the directory once opened
  // (for the drive's root also the rules for opening its directories, which
  // the walk copies), each entry, and the end with its descriptor (-1 when
  // it could not be opened). A listing given up before its end is
  // Abandoned.
  void Opened(dev_t dev, ino_t ino, const DriveRules& drive);
  void Entry(const FILEFINDBUF& entry);
  void Ended(int fd);
  void Abandoned();

  // Ends the walk, giving back every thread, descriptor and block; true if
  // there was one. The search calls it when it finds no descriptor left.
  bool Stop();

 private:
  void StartWalk(const PathStep& root);
  bool Reporting() const;

  read_ahead::LevelDescriptors levels_;
  SoftUnique<read_ahead::Walk> walk_;
};
