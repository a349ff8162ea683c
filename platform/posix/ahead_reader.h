// How a worker reads one directory ahead of the scan: the same checks, the
// same entries and the same attribute words as the scan's own reading, held in
// memory. Runs without the read-ahead lock; it only reads the tree.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/ahead_tree.h"
#include "platform/posix/dir_reader.h"
#include "platform/posix/drive_directory.h"
#include "platform/posix/soft_alloc.h"
#include "platform/posix/unique_fd.h"

// Opens `name` below `parent` by the drive's rule (OpenDriveDirectory), if
// the budget allows, filling `*st`. Returns -1 with errno EMFILE when it does
// not.
CountedFd OpenCounted(DescriptorBudget& budget, DriveRules& drive, int parent,
                      const char* name, struct stat* st);

// A copy of `fd`, counted, if the budget allows; else none.
CountedFd DupCounted(DescriptorBudget& budget, int fd);

struct AheadOutcome {
  AheadState state = AheadState::kScan;
  bool exhausted = false;  // memory ran out: read-ahead should give way
  SoftUnique<ServedListing> listing;
  ChildNames names;
  dev_t dev = 0;
  ino_t ino = 0;
  CountedFd fd;        // the directory's own; kept when it has children
  CountedFd parentFd;  // the parent, opened on the way down
};

// What a worker keeps between directories.
struct ReaderScratch {
  DirReader reader;
  SoftString hostName;
  SoftVector<const AheadDir*> way;
};

struct ReadRules {
  DriveRules* drive = nullptr;  // the scan's, set for the walk
  std::size_t maxBytes = 0;  // a bigger directory is left to the scan
};

// Reads `dir`, starting from the descriptor of `base`, which is its parent or
// the nearest ancestor holding one. kFailed is what the scan's own reading
// would meet too; kScan means read-ahead could not do it (no descriptor to
// spare, too big, out of memory) and the scan should. Never throws.
AheadOutcome ReadAheadOf(const ReadRules& rules, DescriptorBudget& budget,
                         const AheadDir& base, const AheadDir& dir,
                         ReaderScratch& scratch);
