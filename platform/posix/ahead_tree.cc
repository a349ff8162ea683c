#include "platform/posix/ahead_tree.h"

#include <algorithm>
#include <cstring>

void PackEntry(AheadListing& listing, std::uint16_t attrFile,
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
    std::replace(listing.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 listing.bytes.end(), '\\', '/');
  }
}

bool UnpackEntry(AheadListing& listing, FILEFINDBUF* result) {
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

std::size_t MakeChildren(AheadDir& dir, ChildNames& names) {
  dir.childCount = 0;
  dir.scanNext = 0;
  dir.unopened = 0;
  if (names.count == 0) return 0;
  SoftVector<AheadDir> children(names.count);
  dir.children = std::move(children);
  dir.childNames.swap(names.packed);
  dir.childCount = names.count;
  dir.unopened = names.count;
  const std::size_t nameBytes = dir.childNames.size();
  names.packed.clear();
  names.count = 0;
  const char* name = dir.childNames.data();
  for (std::uint32_t k = 0; k < dir.childCount; ++k) {
    AheadDir& child = dir.children[k];
    child.parent = &dir;
    child.name = name;
    child.nameLength = static_cast<std::uint32_t>(std::strlen(name));
    child.sibling = k;
    child.depth = dir.depth + 1;
    name += child.nameLength + 1;
  }
  return nameBytes + dir.childCount * sizeof(AheadDir);
}

bool ComesBefore(const AheadDir* a, const AheadDir* b) {
  const AheadDir* x = a;
  const AheadDir* y = b;
  while (x->depth > y->depth) x = x->parent;
  while (y->depth > x->depth) y = y->parent;
  // One is an ancestor of the other: the ancestor comes first.
  if (x == y) return a->depth < b->depth;
  while (x->parent != y->parent) {
    x = x->parent;
    y = y->parent;
  }
  return x->sibling < y->sibling;
}

std::size_t ListingCost(const AheadListing& listing) {
  return sizeof listing + listing.bytes.capacity();
}
