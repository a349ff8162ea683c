// What the host allows read-ahead: whether the drive's disk suits parallel
// reads, how many threads may read, and how many descriptors they may hold.
#pragma once

#include <sys/types.h>

// True if the block device holding `dev`, or the disk it is a part of, says
// it is rotational. False when the host does not tell (no block device, as
// on tmpfs or overlay).
bool IsRotationalDevice(dev_t dev);

// Threads that may read ahead: the CPUs this process may run on, at most 16.
int ReadAheadThreads();

// Descriptors read-ahead may hold at once, leaving the scan and the rest of
// the process ample room below the limit. 0 when the limit is too low.
int ReadAheadDescriptors();
