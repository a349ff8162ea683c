// The directory search on a POSIX host. A search is one read of the host
// directory; the chain, the scan's one place in the drive, lets each
// directory be opened relative to its parent. Listings read ahead are served
// from memory.
#include <fcntl.h>
#include <time.h>

#include <cstdint>
#include <memory>

#include "platform/dos_calls.h"
#include "platform/posix/dir_chain.h"
#include "platform/posix/dir_reader.h"
#include "platform/posix/host_path.h"
#include "platform/posix/read_ahead/read_ahead.h"
#include "platform/search_table.h"

namespace {

struct Search {
  LentDirectory listing;
  DirReader reader;
  ServedListing served;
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

// The chain comes first, so that read-ahead, which is handed its levels'
// descriptors, is gone before it.
struct SearchState {
  DirChain chain;  // with the path of the last pattern
  ReadAhead ahead{read_ahead::LevelDescriptors{CopyLevel, &chain}};
  ServedListing incoming;  // a listing served before its search has a slot
  SearchTable<Search> searches;
};

SearchState& State() {
  static SearchState state;
  return state;
}

bool Next(SearchState& state, Search& search, FILEFINDBUF* result) {
  if (search.isServed) return UnpackEntry(search.served, result);
  if (!search.reading) return false;
  if (ReadEntry(search.reader, result)) {
    if (search.reports) state.ahead.Entry(*result);
    return true;
  }
  search.reading = false;
  EndReading(search.reader, search.listing.fd, true);
  if (search.reports) state.ahead.Ended(search.listing.fd.get());
  search.reports = false;
  return false;
}

void End(SearchState& state, Search& search) {
  if (search.reports) state.ahead.Abandoned();  // given up before its end
  search.reports = false;
  search.reading = false;
  search.isServed = false;
  EndReading(search.reader, search.listing.fd, true);
  // Not if no descriptor was left to give it back with.
  if (search.listing.fd.valid()) {
    ReturnDirectory(state.chain, std::move(search.listing));
  }
  search.listing = LentDirectory();
}

// Opens the directory of `fileName` into `search`, or takes the listing
// read-ahead serves, and places the first entry.
std::uint16_t Start(SearchState& state, const char* fileName, Search& search,
                    FILEFINDBUF* result) {
  if (!MoveTo(state.chain, fileName)) return kErrorPathNotFound;

  const ReadAhead::Answer answer = state.ahead.Begin(
      StepOf(state.chain), state.searches.open(), state.incoming);
  if (answer == ReadAhead::Answer::kFailed) return kErrorPathNotFound;
  const bool reports = answer == ReadAhead::Answer::kScanReports;
  LentDirectory listing;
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
    if (!StartReading(search.reader, listing.fd)) {
      ReturnDirectory(state.chain, std::move(listing));
      if (reports) state.ahead.Ended(-1);
      return kErrorPathNotFound;
    }
    if (reports) {
      const ChainLevel& opened = state.chain.levels[listing.level];
      state.ahead.Opened(opened.dev, opened.ino, state.chain.drive);
    }
  }
  if (answer == ReadAhead::Answer::kServed) {
    search.isServed = true;
    search.served.bytes.swap(state.incoming.bytes);
    search.served.next = 0;
  } else {
    search.listing = std::move(listing);
    search.reading = true;
    search.reports = reports;
  }
  if (!Next(state, search, result)) {
    End(state, search);
    return kErrorNoMoreFiles;
  }
  return kNoError;
}

}  // namespace

std::uint16_t DosFindFirst(const char* fileName, HDIR* dirHandle,
                           [[maybe_unused]] std::uint16_t attribute,
                           FILEFINDBUF* result, std::uint16_t resultLength,
                           std::uint16_t* searchCount, std::uint32_t reserved) {
  SearchState& state = State();
  return state.searches.First(
      dirHandle, resultLength, searchCount, reserved,
      [&](Search& search) { return Start(state, fileName, search, result); },
      [&](Search& search) { End(state, search); });
}

std::uint16_t DosFindNext(HDIR dirHandle, FILEFINDBUF* result,
                          std::uint16_t resultLength,
                          std::uint16_t* searchCount) {
  SearchState& state = State();
  return state.searches.FindNext(
      dirHandle, result, resultLength, searchCount,
      [&state](Search& search, FILEFINDBUF* placed) {
        return Next(state, search, placed) ? kNoError : kErrorNoMoreFiles;
      });
}

std::uint16_t DosFindClose(HDIR dirHandle) {
  SearchState& state = State();
  return state.searches.Close(dirHandle,
                              [&](Search& search) { End(state, search); });
}
