/*
 * Packs listings into flat buffers and keeps the tree of directory nodes that read-ahead works on.
 * A directory takes over its children's packed names, and nodes are then made from them strictly
 * in order, each pointing into its parent's name buffer. Nodes leave from the front of the list,
 * children before their parent, so those pointers stay good as long as the nodes do. The functions
 * take no lock themselves.
 */
#include "platform/posix/ahead_tree.h"

#include <algorithm>
#include <cstring>

void PackEntry(ServedListing& listing, std::uint16_t attrFile,
               const char* hostName, std::size_t length) {
  const auto shortLength = static_cast<std::uint16_t>(length);
  char header[3];
  header[0] = static_cast<char>(attrFile);
  std::memcpy(header + 1, &shortLength, sizeof shortLength);
  const std::size_t at = listing.bytes.size() + sizeof header;
  listing.bytes.append(header, sizeof header);
  listing.bytes.append(hostName, length);
  // The program shows a backslash in a host name as '/'.
  if (std::memchr(hostName, '\\', length) != nullptr) {
    // Starts at the name, not at the header, because a length byte can equal a backslash: a name
    // of 92 bytes has the length byte 0x5C.
    std::replace(listing.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 listing.bytes.end(), '\\', '/');
  }
}

bool UnpackEntry(ServedListing& listing, FILEFINDBUF* result) {
  if (listing.next >= listing.bytes.size()) return false;
  const char* at = listing.bytes.data() + listing.next;
  std::uint16_t length;
  std::memcpy(&length, at + 1, sizeof length);
  result->attrFile = static_cast<unsigned char>(at[0]);
  result->achName.assign(at + 3, length);
  listing.next += 3u + length;
  return true;
}

void AddChildName(ChildNames& names, std::string_view name) {
  names.packed.append(name);
  names.packed.push_back('\0');
  ++names.count;
}

// Must not be called while `dir` has child nodes, as their names point into the buffer swapped out
// here and numbering restarts at 0.
void TakeChildNames(AheadDir& dir, ChildNames& names) {
  dir.childNames.swap(names.packed);
  dir.childCount = names.count;
  dir.unopened = names.count;
  dir.scanNext = 0;
  dir.madeCount = 0;
  dir.nextNameAt = 0;
  names.packed.clear();
  names.count = 0;
}

AheadDir& MakeNextChild(AheadDir& dir, AheadState state) {
  // Allocating comes before any change to `dir`, so a throw leaves the list and the counters as
  // they were.
  AheadDir* child = MakeSoft<AheadDir>().release();
  child->parent = &dir;
  child->name = dir.childNames.data() + dir.nextNameAt;
  child->nameLength = static_cast<std::uint32_t>(std::strlen(child->name));
  child->sibling = dir.madeCount;
  child->depth = dir.depth + 1;
  child->state = state;
  if (dir.lastMade != nullptr) {
    dir.lastMade->nextSibling = child;
  } else {
    dir.firstMade = child;
  }
  dir.lastMade = child;
  ++dir.madeCount;
  // Steps over the name and its NUL: after "ab" at 0, the next name is at 3.
  dir.nextNameAt += child->nameLength + 1;
  return *child;
}

AheadDir* MadeChild(const AheadDir& dir, std::uint32_t index) {
  // Siblings are linked in rising order, so the walk can stop at the first one not below `index`.
  // If the list now starts at 5, asking for 3 gives nullptr.
  AheadDir* child = dir.firstMade;
  while (child != nullptr && child->sibling < index) child = child->nextSibling;
  return child != nullptr && child->sibling == index ? child : nullptr;
}

namespace {

void Release(AheadDir& dir) {
  dir.fd.reset();
  dir.listing.reset();
  // Swapping with an empty string gives the memory back, where clear() may keep the capacity.
  SoftString().swap(dir.childNames);
}

}  // namespace

void FreeBelow(AheadDir& top) {
  // Each node is taken off its parent's list before it is entered, so the
  // walk back up needs only the parent pointers.
  AheadDir* dir = &top;
  while (dir != nullptr) {
    if (AheadDir* child = dir->firstMade) {
      dir->firstMade = child->nextSibling;
      if (dir->firstMade == nullptr) dir->lastMade = nullptr;
      dir = child;
      continue;
    }
    Release(*dir);
    // `top` itself belongs to the caller, so it is emptied but not deleted, and the walk does not
    // go on to its parent.
    if (dir == &top) break;
    AheadDir* parent = dir->parent;
    SoftDelete()(dir);
    dir = parent;
  }
}

void FreeFirstChild(AheadDir& parent) {
  AheadDir* child = parent.firstMade;
  if (child == nullptr) return;
  parent.firstMade = child->nextSibling;
  if (parent.firstMade == nullptr) parent.lastMade = nullptr;
  FreeBelow(*child);
  SoftDelete()(child);
}

bool ComesBefore(const AheadDir* parentA, std::uint32_t a,
                 const AheadDir* parentB, std::uint32_t b) {
  // The original depths are kept because the climb overwrites the parents, and they settle the
  // case where both places meet. Say D is child 0 of the root: child 4 of D lifts to place 0 and
  // so comes before the root's child 1, but after D, which has the smaller depth.
  const std::int32_t depthA = parentA->depth;
  const std::int32_t depthB = parentB->depth;
  // Lift the deeper place to the other's depth: a place below a parent is
  // that parent's place below its own.
  while (parentA->depth > parentB->depth) {
    a = parentA->sibling;
    parentA = parentA->parent;
  }
  while (parentB->depth > parentA->depth) {
    b = parentB->sibling;
    parentB = parentB->parent;
  }
  // One is an ancestor of the other, or the same: the ancestor comes first.
  if (parentA == parentB && a == b) return depthA < depthB;
  while (parentA != parentB) {
    a = parentA->sibling;
    parentA = parentA->parent;
    b = parentB->sibling;
    parentB = parentB->parent;
  }
  return a < b;
}

std::size_t ListingCost(const ServedListing& listing) {
  // Capacity is counted, not size, since the spare room is held too.
  return sizeof listing + listing.bytes.capacity();
}
