// The directories that read-ahead knows of: a tree that grows as listings are
// read, each directory with its state, its listing once read, and its
// subdirectories in the order the scan will visit them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_calls.h"
#include "platform/posix/soft_alloc.h"

// The entries of one directory, as the search hands them out, packed into one
// buffer: per entry an attribute byte, a 16-bit length and the name.
struct AheadListing {
  SoftString bytes;
  std::size_t next = 0;
};

// Appends one entry, its name in the program's form. Host names are at most
// 255 bytes.
void PackEntry(AheadListing& listing, std::uint16_t attrFile,
               const char* hostName, std::size_t length);

// Places the next entry in `*result`; false when there is none left.
bool UnpackEntry(AheadListing& listing, FILEFINDBUF* result);


enum class AheadState : std::uint8_t {
  kPending,  // known, not yet taken by anyone
  kReading,  // a worker is reading it
  kReady,    // read ahead; `listing` holds it
  kFailed,   // could not be opened or is not to be read; the scan gets an error
  kDirect,   // the scan reads it itself
};

struct AheadDir {
  AheadDir* parent = nullptr;
  const char* name = nullptr;  // program form, in the parent's `childNames`
  std::uint32_t nameLength = 0;
  std::uint32_t sibling = 0;  // index among the parent's children
  std::int32_t depth = 0;
  AheadState state = AheadState::kPending;
  dev_t dev = 0;  // known once the directory has been checked and opened
  ino_t ino = 0;
  SoftUnique<AheadListing> listing;
  std::size_t listingCost = 0;

  SoftVector<AheadDir> children;
  SoftString childNames;  // where the children's names live
  std::uint32_t childCount = 0;
  std::size_t childCost = 0;
  std::uint32_t scanNext = 0;  // children the scan has asked for

  // A descriptor for opening the children: closed once none is left to open
  // (`unopened`) and no worker walks down from it (`fdUsers`), unless pinned.
  int fd = -1;
  std::uint32_t unopened = 0;
  std::uint32_t fdUsers = 0;
  bool pinned = false;
};

// Names of subdirectories gathered while a listing is read, one after the
// other, each followed by a NUL.
struct ChildNames {
  SoftString packed;
  std::uint32_t count = 0;
};

void AddChildName(ChildNames& names, std::string_view name);

// Gives `dir` its children, one per name, all pending, taking the names.
// Returns the bytes the children cost. Throws std::bad_alloc, leaving `dir`
// without children, when memory runs out.
std::size_t MakeChildren(AheadDir& dir, ChildNames& names);

// True if `a` comes before `b` in the scan's order: depth first, each
// directory before its children, siblings in their listing's order.
bool ComesBefore(const AheadDir* a, const AheadDir* b);

// The bytes an encoded listing costs while it is held.
std::size_t ListingCost(const AheadListing& listing);
