// The directory search on a POSIX host. A search is one read of the host
// directory; the chain, the scan's one place in the drive, lets each
// directory be opened relative to its parent. Listings read ahead are served
// from memory.
#include <time.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dos_calls.h"
#include "platform/posix/dir_chain.h"
#include "platform/posix/dir_reader.h"
#include "platform/posix/host_path.h"
#include "platform/posix/read_ahead.h"
#include "platform/search_request.h"

namespace {

struct Search {
  LentDirectory listing;
  DirReader reader;
  SoftUnique<ServedListing> served;
  ScanRead report;  // to read-ahead, of a listing read from the host
  bool open = false;
  bool reading = false;  // read from the host, not yet to its end
};

struct SearchState {
  ReadAhead ahead;
  DirChain chain;  // with the path of the last pattern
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

bool Next(Search& search, FILEFINDBUF* result) {
  if (search.served) return UnpackEntry(*search.served, result);
  if (!search.reading) return false;
  if (ReadEntry(search.reader, result)) {
    search.report.Entry(*result);
    return true;
  }
  search.reading = false;
  search.report.Ended(search.listing.fd.get());
  return false;
}

int OpenSearches(const SearchState& state) {
  int open = 0;
  for (const Search& search : state.searches) open += search.open ? 1 : 0;
  return open;
}

void End(SearchState& state, Search& search) {
  search.reading = false;
  search.report = ScanRead();  // given up before its end, if it was not over
  search.served.reset();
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

  Begun begun = state.ahead.BeginListing(state.chain.path, OpenSearches(state));
  const AheadAnswer answer = begun.answer;
  if (answer == AheadAnswer::kFailed) return kErrorPathNotFound;
  LentDirectory listing;
  const std::int64_t start =
      state.ahead.TimesScanReads() ? Now() : std::int64_t{0};
  if (answer == AheadAnswer::kScanReads) {
    listing = LendDirectory(state.chain);
    if (!listing.fd.valid()) {
      begun.read.Ended(-1);
      return listing.outOfDescriptors ? kErrorTooManyOpenFiles
                                      : kErrorPathNotFound;
    }
    const ChainLevel& opened = state.chain.levels[listing.level];
    begun.read.Opened(opened.dev, opened.ino, state.chain.drive);
  }
  const std::size_t slot = SearchSlotFor(
      state.searches, *dirHandle, [](const Search& s) { return s.open; });
  Search& search = state.searches[slot];
  search.open = true;
  if (answer == AheadAnswer::kServed) {
    search.served = std::move(begun.served);
  } else {
    search.listing = std::move(listing);
    search.report = std::move(begun.read);
    search.reading = true;
    StartReading(search.reader, search.listing.fd.get());
  }
  const bool found = Next(search, result);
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
  return Next(*search, result) ? kNoError : kErrorNoMoreFiles;
}

std::uint16_t DosFindClose(HDIR dirHandle) {
  SearchState& state = State();
  Search* search = Find(state, dirHandle);
  if (search == nullptr) return kErrorInvalidHandle;
  End(state, *search);
  return kNoError;
}
