#include "tests/fake/fake_volume.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/directory_root.h"
#include "platform/search_request.h"

namespace {

// Searches of the mounted volume: handle -> directory key and position.
struct Search {
  HDIR handle;
  const FakeDirectory* directory;
  std::size_t next;
};

struct Mounted {
  FakeVolume* volume = nullptr;
  std::vector<Search> searches;
  HDIR lastHandle = kSystemHandle;
};

Mounted& State() {
  static Mounted mounted;
  return mounted;
}

std::string KeyOfDirectory(std::string_view path) {
  std::string key(path);
  if (key.empty() || key.back() != '\\') key += '\\';
  if (key.front() != '\\') key.insert(key.begin(), '\\');
  return key;
}

Search* FindSearch(HDIR handle) {
  auto& searches = State().searches;
  auto it =
      std::find_if(searches.begin(), searches.end(),
                   [handle](const Search& s) { return s.handle == handle; });
  return it == searches.end() ? nullptr : &*it;
}

void EndSearch(HDIR handle) {
  auto& searches = State().searches;
  auto it =
      std::find_if(searches.begin(), searches.end(),
                   [handle](const Search& s) { return s.handle == handle; });
  if (it == searches.end()) return;
  searches.erase(it);
  --State().volume->openSearches;
}

// The next handle not in use, counting on from the last one granted, or
// kNewHandle when every handle is taken.
HDIR NewHandle() {
  Mounted& state = State();
  for (unsigned tries = 0; tries < kNewHandle; ++tries) {
    state.lastHandle = state.lastHandle >= kNewHandle - 1
                           ? kSystemHandle + 1
                           : state.lastHandle + 1;
    if (FindSearch(state.lastHandle) == nullptr) return state.lastHandle;
  }
  return kNewHandle;
}

std::uint16_t Place(Search& search, FILEFINDBUF* result) {
  if (search.next >= search.directory->entries.size()) return kErrorNoMoreFiles;
  const FakeEntry& entry = search.directory->entries[search.next++];
  result->attrFile = entry.attrFile;
  result->achName = entry.name;
  return kNoError;
}

}  // namespace

FakeVolume::FakeVolume() { directories["\\"]; }

FakeDirectory& FakeVolume::Directory(std::string_view key) {
  auto it = directories.find(key);
  if (it == directories.end())
    it = directories.emplace(key, FakeDirectory{}).first;
  return it->second;
}

void FakeVolume::AddEntry(std::string_view path, std::uint16_t attrFile) {
  const std::string key = KeyOfDirectory(path);  // "\\A\\B\\"
  const std::size_t cut = key.rfind('\\', key.size() - 2);
  const std::string parent = key.substr(0, cut + 1);
  const std::string name = key.substr(cut + 1, key.size() - cut - 2);
  if (directories.find(parent) == directories.end()) {
    AddDir(parent.substr(0, parent.size() - 1));
  }
  Directory(parent).entries.push_back({name, attrFile});
  if ((attrFile & kAttrDirectory) != 0 &&
      directories.find(key) == directories.end()) {
    Directory(key).entries = {{".", kAttrDirectory}, {"..", kAttrDirectory}};
  }
}

void FakeVolume::FailListing(std::string_view path, std::uint16_t error) {
  Directory(KeyOfDirectory(path)).failListing = error;
}

ScopedVolume::ScopedVolume(FakeVolume& volume) {
  assert(State().volume == nullptr);
  State() = Mounted{};
  State().volume = &volume;
}

ScopedVolume::~ScopedVolume() { State() = Mounted{}; }

std::uint16_t DosGetMachineMode(std::uint8_t* machineMode) {
  assert(State().volume != nullptr);
  *machineMode = State().volume->machineMode;
  return kNoError;
}

std::uint16_t DosFindFirst(const char* fileName, HDIR* dirHandle,
                           std::uint16_t attribute, FILEFINDBUF* result,
                           std::uint16_t resultLength,
                           std::uint16_t* searchCount, std::uint32_t reserved) {
  (void)attribute;
  Mounted& state = State();
  assert(state.volume != nullptr);
  FakeVolume& volume = *state.volume;
  if (volume.recordCalls) {
    volume.patterns.emplace_back(fileName);
    volume.requestedHandles.push_back(*dirHandle);
  }
  const std::uint16_t refused =
      CheckFindFirst(dirHandle, resultLength, searchCount, reserved);
  if (refused != kNoError) return refused;

  HDIR handle = *dirHandle;
  if (volume.machineMode == 0) {
    // Real mode keeps one search: handle 1 starts over, abandoning any search
    // in progress; a new handle is granted, as 1, only while none is.
    if (handle == kNewHandle) {
      if (FindSearch(kSystemHandle) != nullptr)
        return kErrorNoMoreSearchHandles;
      handle = kSystemHandle;
    }
    EndSearch(kSystemHandle);
  } else if (handle == kNewHandle) {
    handle = NewHandle();
    if (handle == kNewHandle) return kErrorNoMoreSearchHandles;
  } else {
    EndSearch(kSystemHandle);
  }

  std::string_view pattern(fileName);
  if (pattern.size() >= 2 && pattern[1] == ':') pattern.remove_prefix(2);
  constexpr std::string_view kAll = "*.*";
  if (pattern.size() < kAll.size() ||
      pattern.substr(pattern.size() - 3) != kAll) {
    return kErrorPathNotFound;
  }
  pattern.remove_suffix(kAll.size());
  auto it = volume.directories.find(pattern);
  if (it == volume.directories.end()) return kErrorPathNotFound;
  if (it->second.failListing != kNoError) return it->second.failListing;

  Search search{handle, &it->second, 0};
  const std::uint16_t placed = Place(search, result);
  if (placed != kNoError) return placed;
  state.searches.push_back(search);
  *dirHandle = handle;
  volume.maxOpenSearches =
      std::max(volume.maxOpenSearches, ++volume.openSearches);
  return kNoError;
}

std::uint16_t DosFindNext(HDIR dirHandle, FILEFINDBUF* result,
                          std::uint16_t resultLength,
                          std::uint16_t* searchCount) {
  Search* search = FindSearch(dirHandle);
  if (search == nullptr) return kErrorInvalidHandle;
  if (resultLength < sizeof(FILEFINDBUF) || *searchCount != 1) {
    return kErrorBufferOverflow;
  }
  return Place(*search, result);
}

std::uint16_t DosFindClose(HDIR dirHandle) {
  if (FindSearch(dirHandle) == nullptr) return kErrorInvalidHandle;
  EndSearch(dirHandle);
  return kNoError;
}

DirectoryRoot ResolveDirectoryRoot(const char* argument) {
  // The volume's directories by their path from its root, "/" or "\\"
  // between names; "." and ".." as a shell would take them.
  std::vector<std::string> names;
  std::string_view rest(argument);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of("/\\"), rest.size());
    const std::string_view name = rest.substr(0, end);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.emplace_back(name);
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  std::string key = "\\";
  for (const std::string& name : names) key += name + "\\";
  DirectoryRoot root;
  const FakeVolume& volume = *State().volume;
  if (volume.directories.find(key) != volume.directories.end()) {
    root.path = key;
  } else {
    root.error = ENOENT;
  }
  return root;
}
