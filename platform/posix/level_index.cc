#include "platform/posix/level_index.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::size_t kSmallestIndex = 64;

}  // namespace

std::size_t LevelIndex::SlotOf(dev_t dev, ino_t ino) const {
  const auto d = static_cast<std::uint64_t>(dev);
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(ino) ^ (d << 32 | d >> 32)) *
      0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
}

void LevelIndex::Insert(const Slot& slot) {
  std::size_t at = SlotOf(slot.dev, slot.ino);
  while (slots_[at].level != 0) at = (at + 1) & (slots_.size() - 1);
  slots_[at] = slot;
}

void LevelIndex::Add(dev_t dev, ino_t ino, std::size_t level) {
  ++count_;
  if (slots_.size() < 2 * count_) {
    std::size_t size = kSmallestIndex;  // a power of two, for the mask
    while (size < 4 * count_) size *= 2;
    std::vector<Slot> old(size);
    old.swap(slots_);
    // Entered again in the order they came, so that the last still needs no
    // slot past any other's on its probe.
    std::erase_if(old, [](const Slot& slot) { return slot.level == 0; });
    std::sort(old.begin(), old.end(),
              [](const Slot& a, const Slot& b) { return a.level < b.level; });
    for (const Slot& slot : old) Insert(slot);
  }
  Insert(Slot{dev, ino, level + 1});
}

// Only the deepest level ever leaves, and it was entered after every other,
// so no entry's probe passes its slot: emptying the slot leaves the table as
// it was before that level came.
void LevelIndex::RemoveLast(dev_t dev, ino_t ino, std::size_t level) {
  std::size_t at = SlotOf(dev, ino);
  while (slots_[at].level != level + 1) at = (at + 1) & (slots_.size() - 1);
  slots_[at] = Slot();
  --count_;
}

bool LevelIndex::Has(dev_t dev, ino_t ino) const {
  if (slots_.empty()) return false;
  for (std::size_t at = SlotOf(dev, ino); slots_[at].level != 0;
       at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at].dev == dev && slots_[at].ino == ino) return true;
  }
  return false;
}

void LevelIndex::Clear() {
  for (Slot& slot : slots_) slot = Slot();
  count_ = 0;
}
