#include "platform/posix/level_index.h"

#include <cstdint>

namespace {

constexpr std::size_t kSmallestIndex = 64;

}  // namespace

std::size_t LevelIndex::Home(dev_t dev, ino_t ino) const {
  const auto d = static_cast<std::uint64_t>(dev);
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(ino) ^ (d << 32 | d >> 32)) *
      0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
}

std::size_t LevelIndex::Find(dev_t dev, ino_t ino) const {
  std::size_t at = Home(dev, ino);
  while (slots_[at].used && (slots_[at].dev != dev || slots_[at].ino != ino)) {
    at = Next(at);
  }
  return at;
}

void LevelIndex::Insert(const Slot& slot) {
  std::size_t at = Home(slot.dev, slot.ino);
  while (slots_[at].used) at = Next(at);
  slots_[at] = slot;
}

void LevelIndex::Add(dev_t dev, ino_t ino) {
  ++count_;
  if (slots_.size() < 2 * count_) {
    std::size_t size = kSmallestIndex;  // a power of two, for the mask
    while (size < 4 * count_) size *= 2;
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.used) Insert(slot);
    }
  }
  Insert(Slot{dev, ino, true});
}

// Each entry after the emptied slot, up to the next empty one, that could no
// longer be found from its home moves back into the gap, so every probe
// still ends at its entry.
void LevelIndex::Remove(dev_t dev, ino_t ino) {
  std::size_t gap = Find(dev, ino);
  if (!slots_[gap].used) return;
  slots_[gap] = Slot();
  --count_;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = Next(gap); slots_[at].used; at = Next(at)) {
    const std::size_t home = Home(slots_[at].dev, slots_[at].ino);
    // Found from its home only if the gap does not lie between the two.
    if (((at - home) & mask) >= ((at - gap) & mask)) {
      slots_[gap] = slots_[at];
      slots_[at] = Slot();
      gap = at;
    }
  }
}

bool LevelIndex::Has(dev_t dev, ino_t ino) const {
  return !slots_.empty() && slots_[Find(dev, ino)].used;
}

void LevelIndex::Clear() {
  for (Slot& slot : slots_) slot = Slot();
  count_ = 0;
}
