// Descriptors that read-ahead's workers hold, counted against a budget so that
// they never take the scan's room below the process's limit.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/posix/unique_fd.h"

struct DescriptorBudget {
  std::atomic<int> used{0};
  int limit = 0;
};

struct GiveSlotBack {
  void operator()(DescriptorBudget* budget) const {
    budget->used.fetch_sub(1, std::memory_order_relaxed);
  }
};

// One slot of a budget, given back when destroyed; empty when none was had.
using DescriptorSlot = std::unique_ptr<DescriptorBudget, GiveSlotBack>;

// A slot of `budget`; empty when all are taken.
inline DescriptorSlot TakeSlot(DescriptorBudget& budget) {
  if (budget.used.fetch_add(1, std::memory_order_relaxed) < budget.limit) {
    return DescriptorSlot(&budget);
  }
  budget.used.fetch_sub(1, std::memory_order_relaxed);
  return DescriptorSlot();
}

// A descriptor on its slot. The descriptor is closed before the slot goes
// back, so the budget never counts fewer than are open: when destroyed (the
// members go in reverse) and when assigned.
struct CountedFd {
  CountedFd() = default;
  CountedFd(DescriptorSlot taken, UniqueFd open)
      : slot(std::move(taken)), fd(std::move(open)) {}
  CountedFd(CountedFd&&) = default;
  CountedFd& operator=(CountedFd&& other) noexcept {
    fd = std::move(other.fd);
    slot = std::move(other.slot);
    return *this;
  }

  DescriptorSlot slot;
  UniqueFd fd;

  int get() const { return fd.get(); }
  bool valid() const { return fd.valid(); }
};
