// The directories that read-ahead knows of: a tree that grows as listings are
// read. A directory read (by a worker or by the scan) keeps its
// subdirectories' names, a few bytes each; a subdirectory gets a node of its
// own only once a worker takes it or the scan keeps it for itself, and its
// node goes as soon as the scan has left it. So memory follows what is being
// read, not how many directories are known.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos_calls.h"
#include "platform/posix/counted_fd.h"
#include "platform/posix/soft_alloc.h"

// The entries of one directory, as the search hands them out, packed into one
// buffer: per entry an attribute byte, a 16-bit length and the name.
struct ServedListing {
  SoftString bytes;
  std::size_t next = 0;
};

// Appends one entry, its name in the program's form. Host names are at most
// 255 bytes.
void PackEntry(ServedListing& listing, std::uint16_t attrFile,
               const char* hostName, std::size_t length);

// Places the next entry in `*result`; false when there is none left.
bool UnpackEntry(ServedListing& listing, FILEFINDBUF* result);

enum class AheadState : std::uint8_t {
  kReading,  // a worker is reading it
  kReady,    // read ahead; `listing` holds it
  kFailed,   // could not be opened or is not to be read; the scan gets an error
  kScan,     // the scan reads it itself
};

// Names of subdirectories gathered while a listing is read, one after the
// other, each followed by a NUL.
struct ChildNames {
  SoftString packed;
  std::uint32_t count = 0;
};

void AddChildName(ChildNames& names, std::string_view name);

// One directory with a node. Ownership: the worker that took a directory
// (kReading) is the only one to write its node until it publishes the result
// under the read-ahead lock; everyone else reads a node's result, and changes
// its children, only under that lock. A parent owns the nodes of its children
// from `firstMade` on, linked through `nextSibling`.
struct AheadDir {
  AheadDir* parent = nullptr;
  AheadDir* nextSibling = nullptr;
  const char* name = nullptr;  // program form, in the parent's `childNames`
  std::uint32_t nameLength = 0;
  std::uint32_t sibling = 0;  // index among the parent's children
  std::int32_t depth = 0;
  AheadState state = AheadState::kScan;
  bool queued = false;  // among those with children waiting for a worker
  dev_t dev = 0;        // known once the directory has been checked and opened
  ino_t ino = 0;
  SoftUnique<ServedListing> listing;
  std::size_t listingCost = 0;

  SoftString childNames;
  std::uint32_t childCount = 0;
  std::uint32_t scanNext = 0;   // children the scan has asked for
  std::uint32_t madeCount = 0;  // children given a node, in order
  std::size_t nextNameAt = 0;   // where child madeCount's name is
  AheadDir* firstMade = nullptr;
  AheadDir* lastMade = nullptr;

  // A descriptor for opening the children: closed once none is left to open
  // (`unopened`) and no worker walks down from it (`fdUsers`), unless pinned.
  CountedFd fd;
  std::uint32_t unopened = 0;
  std::uint32_t fdUsers = 0;
  bool pinned = false;
};

// Gives `dir` its children's names, taking them from `names`.
void TakeChildNames(AheadDir& dir, ChildNames& names);

// Makes the node of `dir`'s next child without one (madeCount must be below
// childCount), in state `state`. Throws std::bad_alloc, changing nothing,
// when memory runs out.
AheadDir& MakeNextChild(AheadDir& dir, AheadState state);

// The node of child `index` of `dir`, or nullptr when it has none.
AheadDir* MadeChild(const AheadDir& dir, std::uint32_t index);

// Frees the first node `parent` owns, with everything below it, without
// recursion or taking memory, however deep the tree is.
void FreeFirstChild(AheadDir& parent);

// Frees every node below `dir`, and its own descriptor, names and listing,
// likewise.
void FreeBelow(AheadDir& dir);

// True if child `a` of `parentA` comes before child `b` of `parentB` in the
// scan's order: depth first, each directory before its children, siblings in
// their listing's order.
bool ComesBefore(const AheadDir* parentA, std::uint32_t a,
                 const AheadDir* parentB, std::uint32_t b);

// For nodes.
inline bool ComesBefore(const AheadDir* a, const AheadDir* b) {
  return ComesBefore(a->parent, a->sibling, b->parent, b->sibling);
}

// The bytes an encoded listing costs while it is held.
std::size_t ListingCost(const ServedListing& listing);
