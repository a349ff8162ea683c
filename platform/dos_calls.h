// The host operations the program needs, under the names of the kernel API it
// was written for. Each host supplies them in a file of its own; the program
// picks one at link time.
#pragma once

#include <cstdint>
#include <string>

using HDIR = std::uint16_t;

// Handle values for DosFindFirst: kNewHandle asks for a fresh handle, which
// the call writes back; kSystemHandle is the one handle that always exists.
inline constexpr HDIR kNewHandle = 0xFFFF;
inline constexpr HDIR kSystemHandle = 1;

// Result codes. Only kNoError means "an entry was placed in the record".
inline constexpr std::uint16_t kNoError = 0;
inline constexpr std::uint16_t kErrorPathNotFound = 3;
// The directory exists but the process may open no more files: its
// descriptor limit left the directory unreachable. A scan that meets it
// cannot list the drive whole.
inline constexpr std::uint16_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint16_t kErrorInvalidHandle = 6;
inline constexpr std::uint16_t kErrorNoMoreFiles = 18;
inline constexpr std::uint16_t kErrorBufferOverflow = 111;
inline constexpr std::uint16_t kErrorNoMoreSearchHandles = 113;

// Attribute bits of an entry.
inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrHidden = 0x02;
inline constexpr std::uint16_t kAttrSystem = 0x04;
inline constexpr std::uint16_t kAttrDirectory = 0x10;
inline constexpr std::uint16_t kAttrArchive = 0x20;

// The result record of a directory search: one entry. The name is the
// host's whole name, never shortened.
struct FILEFINDBUF {
  std::uint16_t attrFile = 0;
  std::string achName;
};

// Starts a search of the entries matching `fileName` (a directory path
// ending in a backslash, followed by "*.*"). `*dirHandle` holds kNewHandle or
// kSystemHandle; on success it holds the handle to pass to DosFindNext and
// DosFindClose. `attribute` is the mask of entry kinds asked for; the program
// always asks for all of them (37 hex), so hosts return every entry.
// `*searchCount` must be 1 and `resultLength` at least sizeof(FILEFINDBUF).
// Returns kNoError with the first entry in `*result`, or non-zero when there
// is no entry (the path does not exist, cannot be read, or is empty).
std::uint16_t DosFindFirst(const char* fileName, HDIR* dirHandle,
                           std::uint16_t attribute, FILEFINDBUF* result,
                           std::uint16_t resultLength,
                           std::uint16_t* searchCount, std::uint32_t reserved);

// Places the next entry of the search in `*result`. Returns kNoError, or
// non-zero when the listing is over (kErrorNoMoreFiles) or failed.
std::uint16_t DosFindNext(HDIR dirHandle, FILEFINDBUF* result,
                          std::uint16_t resultLength,
                          std::uint16_t* searchCount);

// Ends a search and releases its handle. Non-zero for a handle not in use.
std::uint16_t DosFindClose(HDIR dirHandle);

// Writes the processor mode to `*machineMode`: 0 real mode, 1 protected mode.
std::uint16_t DosGetMachineMode(std::uint8_t* machineMode);
