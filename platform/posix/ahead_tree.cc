#include "platform/posix/ahead_tree.h"

#include <cstring>

void PackEntry(AheadListing& listing, const FILEFINDBUF& entry) {
  const auto length = static_cast<std::uint16_t>(entry.achName.size());
  char header[3];
  header[0] = static_cast<char>(entry.attrFile);
  std::memcpy(header + 1, &length, sizeof length);
  listing.bytes.append(header, sizeof header);
  listing.bytes.append(entry.achName);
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

bool IsVisitedDirectory(const FILEFINDBUF& entry) {
  return (entry.attrFile & kAttrDirectory) != 0 && !entry.achName.empty() &&
         entry.achName[0] != '.';
}

void AddChildName(ChildNames& names, std::string_view name) {
  names.packed.append(name);
  names.packed.push_back('\0');
  ++names.count;
}

std::size_t MakeChildren(AheadDir& dir, const ChildNames& names) {
  dir.childCount = names.count;
  dir.scanNext = 0;
  dir.unopened = names.count;
  if (names.count == 0) return 0;
  dir.childNames.reset(new char[names.packed.size()]);
  std::memcpy(dir.childNames.get(), names.packed.data(), names.packed.size());
  dir.children.reset(new AheadDir[names.count]);
  const char* name = dir.childNames.get();
  for (std::uint32_t k = 0; k < names.count; ++k) {
    AheadDir& child = dir.children[k];
    child.parent = &dir;
    child.name = name;
    child.nameLength = static_cast<std::uint32_t>(std::strlen(name));
    child.sibling = k;
    child.depth = dir.depth + 1;
    name += child.nameLength + 1;
  }
  return names.packed.size() + names.count * sizeof(AheadDir);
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
