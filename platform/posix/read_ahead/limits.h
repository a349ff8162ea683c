// What the host allows read-ahead: whether the drive's disk suits parallel
// reads, how many threads may read, and how many descriptors they may hold.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

// True if the block device holding `dev`, or the disk it is a part of, says
// it is rotational. On Linux false when there is no block device (tmpfs,
// overlay); the portable search, with no flag to read, says true, so that
// the first reads decide alone.
bool IsRotationalDevice(dev_t dev);

// How many of the scan's first direct reads are timed on a disk that says it
// is rotational, and the time from which a read counts as one that sought.
inline constexpr int kTimedReads = 8;
inline constexpr std::int64_t kSeekNanoseconds = 2'000'000;

enum class DiskVerdict {
  kParallel,    // reads from several threads at once cost no seeks
  kSequential,  // a spinning disk that seeks: one reader only
  kUndecided,   // time more reads first
};

// Decides from the rotational flag and the times, in nanoseconds, that the
// first direct reads of the walk took (opening the directory and its first
// batch of entries). The flag alone is no evidence, as many virtual, cloud
// and loop devices report 1: a disk that says it is rotational reads in
// parallel unless at least half of kTimedReads reads took kSeekNanoseconds
// or more, as a read that must move the head does, where a cached or
// solid-state read takes microseconds.
DiskVerdict JudgeDisk(bool rotational, std::span<const std::int64_t> readTimes);

// Threads that may read ahead when the disk decides: the CPUs this process
// may run on, at most 16.
int ReadAheadThreads();

// True when the process runs under an address-space limit.
bool MemoryIsLimited();

// True unless an address-space limit is near: read-ahead runs only while the
// room left below the limit is at least what the process already uses plus
// 64 MiB, so that the scan could still double its own memory. The portable
// search cannot learn what the process uses: false under any limit.
bool RoomForReadAhead();

// Descriptors read-ahead may hold at once, leaving the scan and the rest of
// the process ample room below the limit. 0 when the limit is too low.
int ReadAheadDescriptors();
