// The levels of the walk by device and inode, for telling whether a
// directory is already on the way down to it without looking at every level:
// open addressing over (device, inode, level). Levels come and go only at the
// walk's deepest end, so removing the last one entered just empties its
// slot.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

class LevelIndex {
 public:
  // Enters `level`, deeper than any entered. The table stays at most half
  // full.
  void Add(dev_t dev, ino_t ino, std::size_t level);
  // Removes `level`, the deepest entered.
  void RemoveLast(dev_t dev, ino_t ino, std::size_t level);
  bool Has(dev_t dev, ino_t ino) const;
  void Clear();

 private:
  struct Slot {
    dev_t dev = 0;
    ino_t ino = 0;
    std::size_t level = 0;  // level + 1; 0 is empty
  };
  std::size_t SlotOf(dev_t dev, ino_t ino) const;
  void Insert(const Slot& slot);

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};
