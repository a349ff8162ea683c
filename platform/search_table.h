// The open directory searches of a host and the rules every host's DosFind*
// calls share: the argument checks, which handle a search gets, the fixed
// handle 1, and when handles run out. A host supplies only how a directory
// is opened and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos_calls.h"

// The handles a search can hold: kSystemHandle up to the last one below
// kNewHandle, which is never a handle.
inline constexpr HDIR kLastHandle = kNewHandle - 1;

// The open searches, each a `Search`, by handle. Handle h is slot h - 1, so
// slot 0 is the system handle's. A closed slot keeps its `Search`, whose
// buffers the next search in it reuses.
template <class Search>
class SearchTable {
 public:
  SearchTable() : slots_(1) {}

  // The open search `handle` names, or nullptr.
  Search* Find(HDIR handle) {
    if (handle < kSystemHandle || handle > kLastHandle) return nullptr;
    const std::size_t slot = handle - 1u;
    if (slot >= slots_.size() || !slots_[slot].open) return nullptr;
    return &slots_[slot].search;
  }

  bool IsOpen(HDIR handle) { return Find(handle) != nullptr; }
  int open() const { return open_; }

  // The lowest handle above the system handle that no search holds, or
  // kNewHandle when each one does.
  HDIR LowestFree() const {
    for (std::size_t slot = 1; slot < slots_.size(); ++slot) {
      if (!slots_[slot].open) return static_cast<HDIR>(slot + 1);
    }
    return slots_.size() < kLastHandle ? static_cast<HDIR>(slots_.size() + 1)
                                       : kNewHandle;
  }

  // DosFindFirst. The argument checks come first; a search asked for on the
  // system handle then ends the one it holds, through `end(search)`. A new
  // handle is `choose()`, kNewHandle when none is left. `start(search)`
  // opens the directory into the handle's search and places the first
  // entry; the handle is the search's, and written to `*dirHandle`, only if
  // it returns kNoError. On any other result it leaves nothing open.
  template <class Start, class End, class Choose>
  std::uint16_t First(HDIR* dirHandle, std::uint16_t resultLength,
                      const std::uint16_t* searchCount, std::uint32_t reserved,
                      Start start, End end, Choose choose) {
    if (resultLength < sizeof(FILEFINDBUF) || *searchCount != 1 ||
        reserved != 0) {
      return kErrorBufferOverflow;
    }
    HDIR handle = *dirHandle;
    if (handle == kSystemHandle) {
      Close(kSystemHandle, end);
    } else if (handle == kNewHandle) {
      handle = choose();
      if (handle == kNewHandle) return kErrorNoMoreSearchHandles;
    } else {
      return kErrorInvalidHandle;
    }
    const std::size_t slot = handle - 1u;
    if (slot >= slots_.size()) slots_.resize(slot + 1);
    const std::uint16_t started = start(slots_[slot].search);
    if (started != kNoError) return started;
    slots_[slot].open = true;
    ++open_;
    *dirHandle = handle;
    return kNoError;
  }

  template <class Start, class End>
  std::uint16_t First(HDIR* dirHandle, std::uint16_t resultLength,
                      const std::uint16_t* searchCount, std::uint32_t reserved,
                      Start start, End end) {
    return First(dirHandle, resultLength, searchCount, reserved, start, end,
                 [this] { return LowestFree(); });
  }

  // DosFindNext: `next(search, result)` places the next entry of the open
  // search in `*result`.
  template <class Next>
  std::uint16_t FindNext(HDIR handle, FILEFINDBUF* result,
                         std::uint16_t resultLength,
                         const std::uint16_t* searchCount, Next next) {
    Search* search = Find(handle);
    if (search == nullptr) return kErrorInvalidHandle;
    if (resultLength < sizeof(FILEFINDBUF) || *searchCount != 1) {
      return kErrorBufferOverflow;
    }
    return next(*search, result);
  }

  // DosFindClose: `end(search)` gives up what the open search holds.
  template <class End>
  std::uint16_t Close(HDIR handle, End end) {
    Search* search = Find(handle);
    if (search == nullptr) return kErrorInvalidHandle;
    end(*search);
    slots_[handle - 1u].open = false;
    --open_;
    return kNoError;
  }

 private:
  struct Slot {
    Search search;
    bool open = false;
  };
  std::vector<Slot> slots_;
  int open_ = 0;
};
