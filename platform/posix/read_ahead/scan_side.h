// The scan's side of a sweep: its place in the drive (one node per level of
// the search's path, indexed as the path's levels are), what it asks for
// next, what it reads itself and what it hands over. Only the scan's thread
// calls these.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "platform/posix/host_path.h"
#include "platform/posix/read_ahead/listing.h"
#include "platform/posix/read_ahead/sweep.h"

namespace read_ahead {

// Gives the sweep its root, which the scan reads itself. Throws
// std::bad_alloc.
void StartScan(Sweep& sweep, const PathStep& root);

// The node of the directory `step` names if it is the one a depth-first sweep
// asks for next, and the scan's place moves there; nullptr if it is not.
// Throws std::bad_alloc.
Dir* Advance(Sweep& sweep, const PathStep& step);

// The state of `dir` once no worker reads it any more: the scan spins a
// while if its last waits were short, else sleeps on the node itself until
// its reader publishes it.
std::uint32_t AwaitRead(Sweep& sweep, Dir& dir);

// Copies the entries of `dir`, read ahead, into `served`, and lets them go.
// Throws std::bad_alloc.
void Serve(Sweep& sweep, Dir& dir, ServedListing& served);

// The scan has its listing of `dir`, served or failed: it knows its
// children, and takes the next directory it will ask for, if no one has.
void Reached(Sweep& sweep, Dir& dir);

// The scan's own reading of `sweep.scan.reading`: the directory once opened
// (for the root also the drive's rules, which the sweep copies), each
// subdirectory's name in the program's form, and the end, with the
// scan's descriptor (-1 when it could not be opened). Throw std::bad_alloc.
void ScanOpened(Sweep& sweep, dev_t dev, ino_t ino, const DriveRules& drive);
void ScanFound(Sweep& sweep, std::string_view name);
void ScanFinished(Sweep& sweep, int fd);

// Starts threads for the workers when some have work to spare.
void GrowThreads(Sweep& sweep, int want);

// Closes the scan's copies of the directories whose tasks workers have
// taken into tables of their own, and lets them go.
void ReleaseCopied(Sweep& sweep);

}  // namespace read_ahead
