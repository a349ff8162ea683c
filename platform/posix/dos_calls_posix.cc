// The directory search on a POSIX host. A search is one read of the host
// directory; the chain of open ancestors lets each directory be opened
// relative to its parent.
#include <memory>
#include <vector>

#include "platform/dos_calls.h"
#include "platform/posix/dir_chain.h"
#include "platform/posix/dir_reader.h"
#include "platform/posix/host_path.h"

namespace {

struct Search {
  Listing listing;
  DirReader reader;
  bool open = false;
};

struct SearchState {
  DirChain chain;
  HostPath path;
  // searches[0] is the system handle; handle h > 1 is searches[h - 1].
  std::vector<Search> searches = std::vector<Search>(1);
};

SearchState& State() {
  static SearchState state;
  return state;
}

Search* Find(HDIR handle) {
  auto& searches = State().searches;
  const std::size_t slot = handle == kSystemHandle ? 0 : handle - 1u;
  if (handle == 0 || handle == kNewHandle || slot >= searches.size() ||
      !searches[slot].open) {
    return nullptr;
  }
  return &searches[slot];
}

void End(Search& search) {
  search.open = false;
  ReturnListing(State().chain, std::move(search.listing));
  search.listing = Listing();
}

// The slot for a new search: the system handle's, or the first free one.
std::size_t SlotFor(HDIR requested) {
  auto& searches = State().searches;
  if (requested == kSystemHandle) return 0;
  for (std::size_t slot = 1; slot < searches.size(); ++slot) {
    if (!searches[slot].open) return slot;
  }
  searches.emplace_back();
  return searches.size() - 1;
}

}  // namespace

std::uint16_t DosGetMachineMode(std::uint8_t* machineMode) {
  *machineMode = 1;
  return kNoError;
}

std::uint16_t DosFindFirst(const char* fileName, HDIR* dirHandle,
                           std::uint16_t attribute, FILEFINDBUF* result,
                           std::uint16_t resultLength,
                           std::uint16_t* searchCount, std::uint32_t reserved) {
  (void)attribute;
  if (resultLength < sizeof(FILEFINDBUF) || *searchCount != 1 ||
      reserved != 0) {
    return kErrorBufferOverflow;
  }
  if (*dirHandle != kNewHandle && *dirHandle != kSystemHandle) {
    return kErrorInvalidHandle;
  }
  SearchState& state = State();
  if (*dirHandle == kSystemHandle) {
    if (Search* old = Find(kSystemHandle)) End(*old);
  } else if (state.searches.size() >= kNewHandle - 1u) {
    return kErrorNoMoreSearchHandles;
  }
  if (!ParsePattern(fileName, state.path)) return kErrorPathNotFound;

  Listing listing = OpenListing(state.chain, state.path);
  if (!listing.fd.valid()) return kErrorPathNotFound;
  const std::size_t slot = SlotFor(*dirHandle);
  Search& search = state.searches[slot];
  search.listing = std::move(listing);
  search.open = true;
  StartReading(search.reader, search.listing.fd.get());
  if (!ReadEntry(search.reader, result)) {
    End(search);
    return kErrorNoMoreFiles;
  }
  *dirHandle = slot == 0 ? kSystemHandle : static_cast<HDIR>(slot + 1);
  return kNoError;
}

std::uint16_t DosFindNext(HDIR dirHandle, FILEFINDBUF* result,
                          std::uint16_t resultLength,
                          std::uint16_t* searchCount) {
  Search* search = Find(dirHandle);
  if (search == nullptr) return kErrorInvalidHandle;
  if (resultLength < sizeof(FILEFINDBUF) || *searchCount != 1) {
    return kErrorBufferOverflow;
  }
  return ReadEntry(search->reader, result) ? kNoError : kErrorNoMoreFiles;
}

std::uint16_t DosFindClose(HDIR dirHandle) {
  Search* search = Find(dirHandle);
  if (search == nullptr) return kErrorInvalidHandle;
  End(*search);
  return kNoError;
}
