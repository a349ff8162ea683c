// What the host allows read-ahead: how many threads may read, how much
// memory is left, and how many descriptors they may hold.
#pragma once

// Threads that may read ahead when no setting says: the CPUs this process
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
