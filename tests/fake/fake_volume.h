// An in-memory drive for tests: directories with entries in a given order and
// arbitrary attribute words, listings that fail, and either machine mode. It
// keeps the rules every real directory search shares (platform/
// search_table.h: the argument checks, handle 1, handles running out) and
// real mode's single search, but grants a new handle in an order of its
// own: counting on from the last one granted, where a real search takes the
// lowest free one, so that a handle used after its close finds no search.
// It records what was asked of it. A directory argument names the volume's
// directory at that path from its root ("/DOS/SUB", "./DOS", "."), whose key
// is its root path; any other is ENOENT.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descend_rule.h"
#include "platform/dos_calls.h"
#include "platform/threads_setting.h"

struct FakeEntry {
  std::string name;
  std::uint16_t attrFile;
};

struct FakeDirectory {
  std::vector<FakeEntry> entries;
  std::uint16_t failListing = kNoError;  // the error its search meets
};

class FakeVolume {
 public:
  // Directories are keyed by their path without a drive, ending in a
  // backslash: "\\" is the root, "\\DOS\\SUB\\" a directory below it.
  std::map<std::string, FakeDirectory, std::less<>> directories;
  std::uint8_t machineMode = 1;
  // Off for benchmarks: keeps `patterns` and `requestedHandles` empty.
  bool recordCalls = true;

  // What was asked: every pattern passed to DosFindFirst and the handle
  // value it came with, searches open now, and the most ever open at once.
  std::vector<std::string> patterns;
  std::vector<HDIR> requestedHandles;
  int openSearches = 0;
  int maxOpenSearches = 0;
  // Each setting handed to the search (SetSearchThreads), and how many
  // patterns it had been asked for by then.
  struct HandedThreads {
    ThreadsSetting setting;
    std::size_t patternsBefore = 0;
  };
  std::vector<HandedThreads> threadsHanded;
  // Each descent handed to the search (SetSearchDescent), and how many
  // patterns it had been asked for by then.
  struct HandedDescent {
    DescentSetting setting;
    std::size_t patternsBefore = 0;
  };
  std::vector<HandedDescent> descentsHanded;

  FakeVolume();

  // Adds the entry at `path` ("\\DOS\\X.SYS") to its parent's listing,
  // creating missing parents as plain directories. An entry with the
  // directory bit gets a listing of its own, starting with "." and "..".
  void AddEntry(std::string_view path, std::uint16_t attrFile);
  void AddDir(std::string_view path) { AddEntry(path, kAttrDirectory); }
  void AddFile(std::string_view path, std::uint16_t attrFile = kAttrArchive) {
    AddEntry(path, attrFile);
  }
  // Makes the search of `path` (a directory, as given to AddDir) fail with
  // `error`.
  void FailListing(std::string_view path,
                   std::uint16_t error = kErrorPathNotFound);

  // The listing of `key`, created empty if missing, with no "." or "..".
  FakeDirectory& Directory(std::string_view key);
};

// Makes `volume` the drive that the Dos* calls see while this object lives.
class ScopedVolume {
 public:
  explicit ScopedVolume(FakeVolume& volume);
  ~ScopedVolume();
  ScopedVolume(const ScopedVolume&) = delete;
  ScopedVolume& operator=(const ScopedVolume&) = delete;
};
