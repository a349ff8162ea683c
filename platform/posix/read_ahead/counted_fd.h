// Descriptors that read-ahead's workers hold, counted against a budget so that
// they never take the scan's room below the process's limit.
#pragma once

#include <atomic>
#include <utility>

#include "platform/posix/unique_fd.h"

struct DescriptorBudget {
  std::atomic<int> used{0};
  int limit = 0;
};

// One slot of a budget, given back when destroyed.
class DescriptorSlot {
 public:
  DescriptorSlot() = default;
  // A slot of `budget`; none (false) when all are taken.
  static DescriptorSlot Take(DescriptorBudget& budget) {
    if (budget.used.fetch_add(1, std::memory_order_relaxed) < budget.limit) {
      return DescriptorSlot(&budget);
    }
    budget.used.fetch_sub(1, std::memory_order_relaxed);
    return DescriptorSlot();
  }
  DescriptorSlot(DescriptorSlot&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)) {}
  DescriptorSlot& operator=(DescriptorSlot&& other) noexcept {
    if (this != &other) {
      GiveBack();
      budget_ = std::exchange(other.budget_, nullptr);
    }
    return *this;
  }
  DescriptorSlot(const DescriptorSlot&) = delete;
  DescriptorSlot& operator=(const DescriptorSlot&) = delete;
  ~DescriptorSlot() { GiveBack(); }

  explicit operator bool() const { return budget_ != nullptr; }

 private:
  explicit DescriptorSlot(DescriptorBudget* budget) : budget_(budget) {}
  void GiveBack() {
    if (budget_ != nullptr) {
      budget_->used.fetch_sub(1, std::memory_order_relaxed);
    }
    budget_ = nullptr;
  }

  DescriptorBudget* budget_ = nullptr;
};

// A descriptor on its slot. The descriptor is closed before the slot goes
// back, so the budget never counts fewer than are open.
struct CountedFd {
  DescriptorSlot slot;
  UniqueFd fd;

  int get() const { return fd.get(); }
  bool valid() const { return fd.valid(); }
};
