// Read-ahead for the POSIX directory search: the one class the search sees.
// The scan lists one directory at a time, depth first; when listings show
// enough directories waiting, worker threads read them (and the directories
// below) into memory, so that the scan's search of one of them is served
// without a system call. What the scan sees is what its own reading would
// give: the same entries in the same order, the same attribute words, the
// same checks, the same failures.
//
// It follows one sweep at a time: a listing of the drive's root starts it,
// and the search must then ask for directories in the scan's order, one
// search open at a time. Anything else stops read-ahead until the next root
// listing, and the search reads directly. Threads are joined when the sweep
// has asked for every directory it found, when it strays, when memory or
// descriptors run short, and when this object is destroyed.
//
// Each sweep reads as the run's VELDRIX_THREADS, handed to SetThreads, says
// when it starts: 1 reads directly; 2 to 1024 reads ahead with at most that
// many workers; no number reads ahead with one worker per CPU the process
// may run on, and 16 in all (ReadAheadThreads), whatever the disk says of
// itself, and with more where reads wait for their data (in_flight.h).
// The scan always reads the directory it will ask for next itself, unless a
// worker has begun it, so a chain is read with no hand-over at all, and
// threads start only once enough directories wait.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/descend_rule.h"
#include "platform/dos_calls.h"
#include "platform/posix/drive_directory.h"
#include "platform/posix/host_path.h"
#include "platform/posix/read_ahead/listing.h"
#include "platform/posix/soft_alloc.h"
#include "platform/threads_setting.h"

class DirChain;
namespace read_ahead {
struct Sweep;
}

class ReadAhead {
 public:
  // `chain` is the search's place in the drive, which outlives this object:
  // a directory the scan has read itself gets a copy of the chain's
  // descriptor when its children are handed over.
  explicit ReadAhead(const DirChain& chain);
  ~ReadAhead();  // stops the workers and frees all it holds
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  enum class Answer {
    kServed,       // `served` holds the listing
    kFailed,       // the directory cannot be read: the search fails
    kScanReads,    // the search reads the directory from the host
    kScanReports,  // ... and tells `report` what it finds
  };

  // What the search finds in a directory it reads itself, after
  // kScanReports: the directory once opened (for the drive's root also the
  // rules for opening its directories, which the sweep copies), each entry,
  // and the end with its descriptor (-1 when it could not be opened). A
  // report that goes before its end, destroyed or replaced, stands for a
  // listing given up, which ends the sweep. One that outlived its sweep, or
  // was made empty, tells nothing.
  class Report {
   public:
    Report() = default;
    Report(Report&& other) noexcept;
    Report& operator=(Report&& other) noexcept;
    ~Report();

    void Opened(dev_t dev, ino_t ino, const DriveRules& drive);
    void Entry(const FILEFINDBUF& entry);
    void Ended(int fd);

   private:
    friend class ReadAhead;
    Report(ReadAhead& ahead, std::uint64_t reading)
        : ahead_(&ahead), reading_(reading) {}
    bool Heard() const;
    void Abandon();

    ReadAhead* ahead_ = nullptr;  // none once ended
    std::uint64_t reading_ = 0;
  };

  // For each listing the search begins: the step its pattern takes, and the
  // number of searches still open. `report` is given the listing's report
  // with kScanReports.
  Answer Begin(const PathStep& step, int openSearches, ServedListing& served,
               Report& report);

  // The setting each sweep from the next one on follows.
  void SetThreads(ThreadsSetting setting) { setting_ = setting; }
  // How deep and into which directories each sweep from the next one on
  // reads: no deeper than the scan lists, and dot-directories only with
  // `all`.
  void SetDescent(DescentSetting setting) { descent_ = setting; }

  // Ends the sweep, giving back every thread, descriptor and block; true if
  // there was one. The search calls it when it finds no descriptor left.
  bool Stop();

 private:
  void StartSweep(const PathStep& root);
  bool Reporting() const;
  Answer Reports(Report& report);

  const DirChain& chain_;
  ThreadsSetting setting_;
  DescentSetting descent_;
  SoftUnique<read_ahead::Sweep> sweep_;
  std::uint64_t readings_ = 0;  // reports handed out; the last is heard
};
