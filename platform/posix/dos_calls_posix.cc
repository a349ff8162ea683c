// The directory search on a POSIX host. A search is one read of the host
// directory; the chain, the scan's one place in the drive, lets each
// directory be opened relative to its parent. Listings read ahead are served
// from memory.
#include <time.h>

#include <cstdint>
#include <memory>

#include "platform/descend_rule.h"
#include "platform/dos_calls.h"
#include "platform/posix/dir_chain.h"
#include "platform/posix/dir_reader.h"
#include "platform/posix/host_path.h"
#include "platform/posix/read_ahead/read_ahead.h"
#include "platform/search_table.h"
#include "platform/threads_setting.h"

namespace {

struct Search {
  LentDirectory listing;
  DirReader reader;
  ServedListing served;
  bool isServed = false;
  bool reading = false;      // read from the host, not yet to its end
  ReadAhead::Report report;  // read-ahead hears what the reading finds
};

// The chain comes first, so that read-ahead, which is handed its levels'
// descriptors, is gone before it.
struct SearchState {
  DirChain chain;  // with the path of the last pattern
  ReadAhead ahead{chain};
  ServedListing incoming;  // a listing served before its search has a slot
  SearchTable<Search> searches;
};

SearchState& State() {
  static SearchState state;
  return state;
}

bool Next(Search& search, FILEFINDBUF* result) {
  if (search.isServed) return UnpackEntry(search.served, result);
  if (!search.reading) return false;
  if (ReadEntry(search.reader, result)) {
    search.report.Entry(*result);
    return true;
  }
  search.reading = false;
  EndReading(search.reader, search.listing.fd, true);
  search.report.Ended(search.listing.fd.get());
  return false;
}

void End(SearchState& state, Search& search) {
  search.report = ReadAhead::Report();  // given up, unless it ended
  search.reading = false;
  search.isServed = false;
  EndReading(search.reader, search.listing.fd, true);
  // Not if no descriptor was left to give it back with.
  if (search.listing.fd.valid()) {
    state.chain.ReturnDirectory(std::move(search.listing));
  }
  search.listing = LentDirectory();
}

// Opens the directory of `fileName` into `search`, or takes the listing
// read-ahead serves, and places the first entry.
std::uint16_t Start(SearchState& state, const char* fileName, Search& search,
                    FILEFINDBUF* result) {
  if (!state.chain.MoveTo(fileName)) return kErrorPathNotFound;

  ReadAhead::Report report;
  const ReadAhead::Answer answer = state.ahead.Begin(
      state.chain.Step(), state.searches.open(), state.incoming, report);
  if (answer == ReadAhead::Answer::kFailed) return kErrorPathNotFound;
  LentDirectory listing;
  if (answer != ReadAhead::Answer::kServed) {
    listing = state.chain.LendDirectory();
    // Read-ahead's descriptors are given back before the scan gives up.
    if (!listing.fd.valid() && listing.outOfDescriptors && state.ahead.Stop()) {
      listing = state.chain.LendDirectory();
    }
    if (!listing.fd.valid()) {
      report.Ended(-1);
      return listing.outOfDescriptors ? kErrorTooManyOpenFiles
                                      : kErrorPathNotFound;
    }
    if (!StartReading(search.reader, listing.fd)) {
      state.chain.ReturnDirectory(std::move(listing));
      report.Ended(-1);
      return kErrorPathNotFound;
    }
    report.Opened(listing.dev, listing.ino, state.chain.drive());
  }
  if (answer == ReadAhead::Answer::kServed) {
    search.isServed = true;
    search.served.bytes.swap(state.incoming.bytes);
    search.served.next = 0;
  } else {
    search.listing = std::move(listing);
    search.reading = true;
    search.report = std::move(report);
  }
  if (!Next(search, result)) {
    End(state, search);
    return kErrorNoMoreFiles;
  }
  return kNoError;
}

}  // namespace

void SetSearchThreads(ThreadsSetting setting) {
  State().ahead.SetThreads(setting);
}

void SetSearchDescent(DescentSetting setting) {
  State().ahead.SetDescent(setting);
}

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
      [](Search& search, FILEFINDBUF* placed) {
        return Next(search, placed) ? kNoError : kErrorNoMoreFiles;
      });
}

std::uint16_t DosFindClose(HDIR dirHandle) {
  SearchState& state = State();
  return state.searches.Close(dirHandle,
                              [&](Search& search) { End(state, search); });
}
