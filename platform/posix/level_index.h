// The directories on the chain's way down by device and inode, for telling
// whether a directory is already among them without looking at every level:
// open addressing with linear probing, which stays at most half full.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

class LevelIndex {
 public:
  // Enters a directory not entered yet.
  void Add(dev_t dev, ino_t ino);
  // Removes a directory entered.
  void Remove(dev_t dev, ino_t ino);
  bool Has(dev_t dev, ino_t ino) const;
  void Clear();

 private:
  struct Slot {
    dev_t dev = 0;
    ino_t ino = 0;
    bool used = false;
  };
  std::size_t Home(dev_t dev, ino_t ino) const;
  std::size_t Next(std::size_t at) const {
    return (at + 1) & (slots_.size() - 1);
  }
  std::size_t Find(dev_t dev, ino_t ino) const;  // the slot, or an empty one
  void Insert(const Slot& slot);

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};
