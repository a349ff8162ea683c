/*
 * Answers the Dos search calls from directories held in memory, in place of a real drive. A
 * ScopedVolume puts one volume into a single static state; DosFindFirst turns its pattern into a
 * directory key and opens a Search there, DosFindNext moves that search on, and DosFindClose ends
 * it. The table of searches deals with handles, while the code here decides which handle comes
 * next and what a search yields. Calls and numbers of open searches are written into the mounted
 * volume, where a test can read them after the mount has ended.
 */
#include "tests/fake/fake_volume.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/directory_root.h"
#include "platform/search_table.h"

namespace {

// A search of the mounted volume: its directory and position.
struct Search {
  // Points into the mounted volume, so the directory must stay in place while the search is open.
  const FakeDirectory* directory = nullptr;
  std::size_t next = 0;
};

// Replaced as a whole on mounting and unmounting, so no open search or handle count carries over
// from one test to the next.
struct Mounted {
  FakeVolume* volume = nullptr;
  SearchTable<Search> searches;
  HDIR lastHandle = kSystemHandle;
};

Mounted& State() {
  static Mounted mounted;
  return mounted;
}

// Gives the one spelling used as a key, with a backslash at both ends: "A\\B" becomes "\\A\\B\\"
// and an empty path "\\". The end is done first, so that front() never meets an empty string.
std::string KeyOfDirectory(std::string_view path) {
  std::string key(path);
  if (key.empty() || key.back() != '\\') key += '\\';
  if (key.front() != '\\') key.insert(key.begin(), '\\');
  return key;
}

// The next handle not in use, counting on from the last one granted, so
// that a handle closed is not at once given again; kNewHandle when every
// handle is taken.
HDIR CountOn(Mounted& state) {
  for (unsigned tries = 0; tries < kLastHandle; ++tries) {
    // Past the last handle the count goes back to the one after kSystemHandle, which is itself
    // never granted here.
    state.lastHandle = state.lastHandle >= kLastHandle ? kSystemHandle + 1
                                                       : state.lastHandle + 1;
    if (!state.searches.IsOpen(state.lastHandle)) return state.lastHandle;
  }
  return kNewHandle;
}

// Real mode keeps one search: handle 1 starts over, abandoning any search
// in progress; a new handle is granted, as 1, only while none is.
HDIR RealModeHandle(Mounted& state) {
  return state.searches.IsOpen(kSystemHandle) ? kNewHandle : kSystemHandle;
}

std::uint16_t Place(Search& search, FILEFINDBUF* result) {
  // At the end neither the position nor the result changes, so asking again gives the same answer.
  // An empty directory gives it on the first search.
  if (search.next >= search.directory->entries.size()) return kErrorNoMoreFiles;
  const FakeEntry& entry = search.directory->entries[search.next++];
  result->attrFile = entry.attrFile;
  result->achName = entry.name;
  return kNoError;
}

// Opens the search of `pattern`, a directory's key and "*.*" after an
// optional drive, into `search`, and places its first entry.
std::uint16_t Start(const FakeVolume& volume, std::string_view pattern,
                    Search& search, FILEFINDBUF* result) {
  // "D:\\A\\*.*" loses its drive here and its "*.*" below, which leaves the key "\\A\\". The
  // letter is not looked at: each drive shows the same volume.
  if (pattern.size() >= 2 && pattern[1] == ':') pattern.remove_prefix(2);
  constexpr std::string_view kAll = "*.*";
  if (!pattern.ends_with(kAll)) return kErrorPathNotFound;
  pattern.remove_suffix(kAll.size());
  auto it = volume.directories.find(pattern);
  if (it == volume.directories.end()) return kErrorPathNotFound;
  if (it->second.failListing != kNoError) return it->second.failListing;
  search = Search{&it->second, 0};
  return Place(search, result);
}

// What the volume tells of the searches open.
void Counted(FakeVolume& volume, const SearchTable<Search>& searches) {
  // Mounting does not reset the peak, so it covers all scans made of this volume.
  volume.openSearches = searches.open();
  volume.maxOpenSearches = std::max(volume.maxOpenSearches, searches.open());
}

}  // namespace

// The root is there from the start, so a new volume lists as empty and not as a path that is not
// found.
FakeVolume::FakeVolume() { directories["\\"]; }

// Makes the contents of a directory but no entry for it in its parent; a directory made this way
// alone can be searched but is not listed.
FakeDirectory& FakeVolume::Directory(std::string_view key) {
  auto it = directories.find(key);
  if (it == directories.end())
    it = directories.emplace(key, FakeDirectory{}).first;
  return it->second;
}

void FakeVolume::AddEntry(std::string_view path, std::uint16_t attrFile) {
  const std::string key = KeyOfDirectory(path);  // "\\A\\B\\"
  // For "\\A\\B\\" the search starts before the closing backslash and finds the one at 2, which
  // gives the parent "\\A\\" and the name "B".
  const std::size_t cut = key.rfind('\\', key.size() - 2);
  const std::string parent = key.substr(0, cut + 1);
  const std::string name = key.substr(cut + 1, key.size() - cut - 2);
  if (directories.find(parent) == directories.end()) {
    AddDir(parent.substr(0, parent.size() - 1));
  }
  // Adding a path twice gives two entries of that name, as a test of repeated names may want; the
  // contents already there are kept.
  Directory(parent).entries.push_back({name, attrFile});
  if ((attrFile & kAttrDirectory) != 0 &&
      directories.find(key) == directories.end()) {
    Directory(key).entries = {{".", kAttrDirectory}, {"..", kAttrDirectory}};
  }
}

void FakeVolume::FailListing(std::string_view path, std::uint16_t error) {
  // Add the directory first. This call creates missing contents without an entry in the parent,
  // and a later file below it would find its parent present and add no entry either.
  Directory(KeyOfDirectory(path)).failListing = error;
}

// The volume is kept by address and must outlive the mount.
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

// Kept with the number of searches made so far, which tells before which search the setting
// arrived. With no volume mounted the call does nothing.
void SetSearchThreads(ThreadsSetting setting) {
  FakeVolume* volume = State().volume;
  if (volume != nullptr && volume->recordCalls) {
    volume->threadsHanded.push_back({setting, volume->patterns.size()});
  }
}

void SetSearchDescent(DescentSetting setting) {
  FakeVolume* volume = State().volume;
  if (volume != nullptr && volume->recordCalls) {
    volume->descentsHanded.push_back({setting, volume->patterns.size()});
  }
}

std::uint16_t DosFindFirst(const char* fileName, HDIR* dirHandle,
                           [[maybe_unused]] std::uint16_t attribute,
                           FILEFINDBUF* result, std::uint16_t resultLength,
                           std::uint16_t* searchCount, std::uint32_t reserved) {
  Mounted& state = State();
  assert(state.volume != nullptr);
  FakeVolume& volume = *state.volume;
  // Recorded before the outcome is known, so failed searches are included, and the handle is the
  // one asked for, before the call can replace it with the one granted.
  if (volume.recordCalls) {
    volume.patterns.emplace_back(fileName);
    volume.requestedHandles.push_back(*dirHandle);
  }
  // The three functions open the search, release it, which takes nothing here, and choose a new
  // handle by the volume's machine mode.
  const std::uint16_t started = state.searches.First(
      dirHandle, resultLength, searchCount, reserved,
      [&](Search& search) { return Start(volume, fileName, search, result); },
      [](Search&) {},
      [&state, realMode = volume.machineMode == 0] {
        return realMode ? RealModeHandle(state) : CountOn(state);
      });
  Counted(volume, state.searches);
  return started;
}

std::uint16_t DosFindNext(HDIR dirHandle, FILEFINDBUF* result,
                          std::uint16_t resultLength,
                          std::uint16_t* searchCount) {
  return State().searches.FindNext(dirHandle, result, resultLength, searchCount,
                                   Place);
}

std::uint16_t DosFindClose(HDIR dirHandle) {
  Mounted& state = State();
  const std::uint16_t closed = state.searches.Close(dirHandle, [](Search&) {});
  Counted(*state.volume, state.searches);
  return closed;
}

// "/A/./../B" gives the names A, nothing for ".", A taken off again by "..", then B, and so the
// key "\\B\\". A ".." at the root stays there.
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
    // The last name has no separator after it, so end + 1 would reach past the text.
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

bool IsDirectoryHere(const char* argument) {
  // The working directory is the volume's root.
  return ResolveDirectoryRoot(argument).error == 0;
}
