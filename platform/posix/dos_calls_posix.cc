// The directory search on a POSIX host. A search is one read of the host
// directory; the chain, the scan's one place in the drive, lets each
// directory be opened relative to its parent. Listings read ahead are served
// from memory.
#include <fcntl.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dos_calls.h"
#include "platform/posix/dir_chain.h"
#include "platform/posix/dir_reader.h"
#include "platform/posix/host_path.h"
#include "platform/posix/read_ahead/read_ahead.h"
#include "platform/search_request.h"

namespace {

struct Search {
  LentDirectory listing;
  DirReader reader;
  ServedListing served;
  bool open = false;
  bool isServed = false;
  bool reading = false;  // read from the host, not yet to its end
  bool reports = false;  // read-ahead hears what the reading finds
};

// A copy of the descriptor the chain holds for level `level`, if it is the
// directory read-ahead means.
int CopyLevel(void* chain, std::size_t level, dev_t dev, ino_t ino) {
  const DirChain& held = *static_cast<const DirChain*>(chain);
  if (level >= held.levels.size()) return -1;
  const ChainLevel& at = held.levels[level];
  if (!at.fd.valid() || at.dev != dev || at.ino != ino) return -1;
  return fcntl(at.fd.get(), F_DUPFD_CLOEXEC, 0);
}

struct SearchState {
  ReadAhead ahead{read_ahead::LevelDescriptors{CopyLevel, &chain}};
  DirChain chain;          // with the path of the last pattern
  ServedListing incoming;  // a listing served before its search has a slot
  // searches[0] is the system handle; handle h > 1 is searches[h - 1].
  std::vector<Search> searches = std::vector<Search>(1);
};

std::int64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

SearchState& State() {
  static SearchState state;
  return state;
}

Search* Find(SearchState& state, HDIR handle) {
  auto& searches = state.searches;
  const std::size_t slot = handle == kSystemHandle ? 0 : handle - 1u;
  if (handle == 0 || handle == kNewHandle || slot >= searches.size() ||
      !searches[slot].open) {
    return nullptr;
  }
  return &searches[slot];
}

bool Next(SearchState& state, Search& search, FILEFINDBUF* result) {
  if (search.isServed) return UnpackEntry(search.served, result);
  if (!search.reading) return false;
  if (ReadEntry(search.reader, result)) {
    if (search.reports) state.ahead.Entry(*result);
    return true;
  }
  search.reading = false;
  if (search.reports) state.ahead.Ended(search.listing.fd.get());
  search.reports = false;
  return false;
}

int OpenSearches(const SearchState& state) {
  int open = 0;
  for (const Search& search : state.searches) open += search.open ? 1 : 0;
  return open;
}

void End(SearchState& state, Search& search) {
  if (search.reports) state.ahead.Abandoned();  // given up before its end
  search.reports = false;
  search.reading = false;
  search.isServed = false;
  search.open = false;
  ReturnDirectory(state.chain, std::move(search.listing));
  search.listing = LentDirectory();
}

}  // namespace

std::uint16_t DosFindFirst(const char* fileName, HDIR* dirHandle,
                           std::uint16_t attribute, FILEFINDBUF* result,
                           std::uint16_t resultLength,
                           std::uint16_t* searchCount, std::uint32_t reserved) {
  (void)attribute;
  const std::uint16_t refused =
      CheckFindFirst(dirHandle, resultLength, searchCount, reserved);
  if (refused != kNoError) return refused;
  SearchState& state = State();
  if (*dirHandle == kSystemHandle) {
    if (Search* old = Find(state, kSystemHandle)) End(state, *old);
  } else if (state.searches.size() >= kNewHandle - 1u) {
    return kErrorNoMoreSearchHandles;
  }
  if (!MoveTo(state.chain, fileName)) return kErrorPathNotFound;

  const ReadAhead::Answer answer = state.ahead.Begin(
      StepOf(state.chain), OpenSearches(state), state.incoming);
  if (answer == ReadAhead::Answer::kFailed) return kErrorPathNotFound;
  const bool reports = answer == ReadAhead::Answer::kScanReports;
  LentDirectory listing;
  const std::int64_t start =
      state.ahead.TimesScanReads() ? Now() : std::int64_t{0};
  if (answer != ReadAhead::Answer::kServed) {
    listing = LendDirectory(state.chain);
    // Read-ahead's descriptors are given back before the scan gives up.
    if (!listing.fd.valid() && listing.outOfDescriptors && state.ahead.Stop()) {
      listing = LendDirectory(state.chain);
    }
    if (!listing.fd.valid()) {
      if (reports) state.ahead.Ended(-1);
      return listing.outOfDescriptors ? kErrorTooManyOpenFiles
                                      : kErrorPathNotFound;
    }
    if (reports) {
      const ChainLevel& opened = state.chain.levels[listing.level];
      state.ahead.Opened(opened.dev, opened.ino, state.chain.drive);
    }
  }
  const std::size_t slot = SearchSlotFor(
      state.searches, *dirHandle, [](const Search& s) { return s.open; });
  Search& search = state.searches[slot];
  search.open = true;
  if (answer == ReadAhead::Answer::kServed) {
    search.isServed = true;
    search.served.bytes.swap(state.incoming.bytes);
    search.served.next = 0;
  } else {
    search.listing = std::move(listing);
    search.reading = true;
    search.reports = reports;
    StartReading(search.reader, search.listing.fd.get());
  }
  const bool found = Next(state, search, result);
  if (start != 0) state.ahead.ScanTimed(Now() - start);
  if (!found) {
    End(state, search);
    return kErrorNoMoreFiles;
  }
  *dirHandle = slot == 0 ? kSystemHandle : static_cast<HDIR>(slot + 1);
  return kNoError;
}

std::uint16_t DosFindNext(HDIR dirHandle, FILEFINDBUF* result,
                          std::uint16_t resultLength,
                          std::uint16_t* searchCount) {
  SearchState& state = State();
  Search* search = Find(state, dirHandle);
  if (search == nullptr) return kErrorInvalidHandle;
  if (resultLength < sizeof(FILEFINDBUF) || *searchCount != 1) {
    return kErrorBufferOverflow;
  }
  return Next(state, *search, result) ? kNoError : kErrorNoMoreFiles;
}

std::uint16_t DosFindClose(HDIR dirHandle) {
  SearchState& state = State();
  Search* search = Find(state, dirHandle);
  if (search == nullptr) return kErrorInvalidHandle;
  End(state, *search);
  return kNoError;
}
