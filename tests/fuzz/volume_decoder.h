// Turns a fuzzer's bytes into an in-memory drive, so every byte string is a
// drive: directories are described one after another in the order a
// breadth-first walk meets them, and the input simply ends where it ends.
//
// Layout: one flags byte (bit 0 machine mode, bit 1 UTF-8 glyphs, bit 2 root
// "D:\" instead of "\"), then one record per directory, the root first:
//   header  bits 0-2 entry count, bit 3 listing fails, bit 4 "." and ".."
//   entry   kind byte: low two bits 0 directory (10 hex), 1 file (20 hex),
//           2 attribute = next byte, 3 attribute = next two bytes; then a
//           length byte and that many name bytes, NULs dropped.
// A directory the input has no record for is missing from the volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "tests/fake/fake_volume.h"

struct ByteReader {
  const std::uint8_t* data;
  std::size_t size;

  bool empty() const { return size == 0; }
  std::uint8_t Next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

struct DecodedDrive {
  FakeVolume volume;
  std::string rootPath;
  bool utf8 = false;
};

// The scan descends into an entry exactly when this holds.
inline bool IsListedDirectory(const FakeEntry& entry) {
  return (entry.attrFile & kAttrDirectory) != 0 && entry.name[0] != '.';
}

inline void DecodeDrive(ByteReader in, DecodedDrive& drive) {
  const std::uint8_t flags = in.Next();
  drive.volume.machineMode = flags & 1;
  drive.utf8 = (flags & 2) != 0;
  drive.rootPath = (flags & 4) != 0 ? "D:\\" : "\\";

  std::deque<std::string> pending = {"\\"};
  std::set<std::string> described;
  while (!pending.empty() && !in.empty()) {
    const std::string key = pending.front();
    pending.pop_front();
    // Names holding backslashes can lead two entries to one listing.
    if (!described.insert(key).second) continue;
    const std::uint8_t header = in.Next();
    FakeDirectory& directory = drive.volume.Directory(key);
    directory.failListing = (header & 8) != 0 ? kErrorPathNotFound : kNoError;
    if ((header & 16) != 0) {
      directory.entries.push_back({".", kAttrDirectory});
      directory.entries.push_back({"..", kAttrDirectory});
    }
    for (int n = header & 7; n > 0; --n) {
      const std::uint8_t kind = in.Next();
      std::uint16_t attr = 0;
      switch (kind & 3) {
        case 0:
          attr = kAttrDirectory;
          break;
        case 1:
          attr = kAttrArchive;
          break;
        case 2:
          attr = in.Next();
          break;
        default:
          attr = static_cast<std::uint16_t>(in.Next() << 8);
          attr |= in.Next();
      }
      std::string name;
      for (int length = in.Next(); length > 0 && !in.empty(); --length) {
        const char c = static_cast<char>(in.Next());
        if (c != '\0') name += c;
      }
      directory.entries.push_back({name, attr});
      if (IsListedDirectory(directory.entries.back())) {
        pending.push_back(key + name + "\\");
      }
    }
  }
}

// How many entries the scan will put in the table (at most `cap`): keeps the
// quadratic reference affordable when shared listings multiply the tree.
inline std::size_t TableSize(const FakeVolume& volume, const std::string& key,
                             std::size_t cap,
                             std::map<std::string, std::size_t>& memo) {
  if (auto hit = memo.find(key); hit != memo.end()) return hit->second;
  std::size_t total = 0;
  auto it = volume.directories.find(key);
  if (it != volume.directories.end() && it->second.failListing == kNoError) {
    for (const FakeEntry& entry : it->second.entries) {
      if (total >= cap) break;
      if (IsListedDirectory(entry)) {
        total += 1 + TableSize(volume, key + entry.name + "\\", cap, memo);
      }
    }
  }
  memo[key] = total;
  return total;
}
