// Descriptors that read-ahead's workers hold, counted against a budget so that
// they never take the scan's room below the process's limit. A CountedFd owns
// its descriptor and its slot in the budget, and gives both back when it is
// destroyed or reset.
#pragma once

#include <unistd.h>

#include <atomic>
#include <utility>

struct DescriptorBudget {
  std::atomic<int> used{0};
  int limit = 0;
};

class CountedFd {
 public:
  CountedFd() = default;
  // Takes `fd` and the slot already taken for it in `budget`.
  CountedFd(DescriptorBudget& budget, int fd) : budget_(&budget), fd_(fd) {}
  CountedFd(CountedFd&& other) noexcept { swap(other); }
  CountedFd& operator=(CountedFd&& other) noexcept {
    CountedFd(std::move(other)).swap(*this);
    return *this;
  }
  CountedFd(const CountedFd&) = delete;
  CountedFd& operator=(const CountedFd&) = delete;
  ~CountedFd() { reset(); }

  void swap(CountedFd& other) noexcept {
    std::swap(budget_, other.budget_);
    std::swap(fd_, other.fd_);
  }
  int get() const { return fd_; }
  // Gives up the descriptor and its slot, which the caller now owns.
  int release() { return std::exchange(fd_, -1); }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    budget_->used.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  DescriptorBudget* budget_ = nullptr;
  int fd_ = -1;
};
