// The parallel floor's share-out of work: a LIFO stack per worker of runs of
// subdirectories still to open, each with a descriptor of their parent that
// the stack's worker owns. A worker takes from the top of its own stack
// (deepest first, so few descriptors stay open); an idle one steals half of
// the lowest run of another's (the shallowest, where the big subtrees are),
// with a copy of its descriptor. Each stack has a lock of its own, which its
// owner takes uncontended unless a thief is at it. An idle worker spins
// briefly, then sleeps on a futex, and is woken only when some stack holds
// enough to share, so that a chain, which never has anything to share, runs
// on one thread undisturbed.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace work_stacks {

// Subdirectories [next, end) of `parent`, in the table's indices, to be
// opened from `fd`. A run emptied by a thief stays as a husk until its owner
// comes to it and closes `fd`.
struct Run {
  std::int32_t parent, next, end;
  int fd;
};

// Subdirectory `child` of `parent`, to be opened from `fd`; then
// `closeAfter` is closed, unless it is -1.
struct Take {
  std::int32_t parent, child;
  int fd, closeAfter;
};

class Stacks {
 public:
  // Gives the thief `thief` its own descriptor for descriptor `fd` of the
  // worker `victim`, or -1.
  using Copy = std::function<int(unsigned thief, unsigned victim, int fd)>;

  // Worker 0 holds work from the start; the others join with Enlist.
  Stacks(unsigned workers, Copy copy)
      : stacks_(workers), copy_(std::move(copy)), active_(1) {}

  // Counts `workers` more as holding work until they first look for it.
  void Enlist(unsigned workers) {
    active_.fetch_add(workers, std::memory_order_acq_rel);
  }

  // Whether worker `self` now holds enough to share.
  bool Push(unsigned self, const Run& run) {
    Stack& s = stacks_[self];
    std::uint32_t held;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.runs.push_back(run);
      s.held += static_cast<std::uint32_t>(run.end - run.next);
      held = s.held;
      s.shown.store(held, std::memory_order_seq_cst);
    }
    if (held < kWake) return false;
    if (spinning_.load(std::memory_order_seq_cst) == 0 &&
        sleepers_.load(std::memory_order_seq_cst) > 0) {
      epoch_.fetch_add(1, std::memory_order_seq_cst);
      Futex(FUTEX_WAKE_PRIVATE, 1);
    }
    return true;
  }

  // The next directory for worker `self` to open: its own, else stolen.
  // False when every directory has been read.
  bool Next(unsigned self, Take& take) {
    return TakeOwn(self, take) || Steal(self, take);
  }

 private:
  // A victim is robbed from 2 directories up, and sleepers woken from 8:
  // below that the owner is as quick to do it as a thief to arrive.
  static constexpr std::uint32_t kShare = 2;
  static constexpr std::uint32_t kWake = 8;
  static constexpr auto kSpin = std::chrono::microseconds(50);

  struct alignas(64) Stack {
    std::mutex lock;
    std::vector<Run> runs;
    std::size_t lowest = 0;  // below it, husks only
    std::uint32_t held = 0;  // subdirectories in the runs
    // `held`, for thieves and sleepers to look at without the lock.
    std::atomic<std::uint32_t> shown{0};
  };

  bool TakeOwn(unsigned self, Take& take) {
    Stack& s = stacks_[self];
    std::lock_guard<std::mutex> hold(s.lock);
    while (!s.runs.empty() && s.runs.back().next == s.runs.back().end) {
      close(s.runs.back().fd);
      s.runs.pop_back();
    }
    if (s.lowest > s.runs.size()) s.lowest = s.runs.size();
    if (s.runs.empty()) return false;
    Run& top = s.runs.back();
    take = {top.parent, top.next++, top.fd, -1};
    if (top.next == top.end) {
      take.closeAfter = top.fd;
      s.runs.pop_back();
    }
    s.shown.store(--s.held, std::memory_order_relaxed);
    return true;
  }

  bool StealFrom(unsigned thief, unsigned from, Take& take) {
    Stack& victim = stacks_[from];
    Run got;
    {
      std::lock_guard<std::mutex> hold(victim.lock);
      std::size_t& at = victim.lowest;
      while (at < victim.runs.size() &&
             victim.runs[at].next == victim.runs[at].end) {
        ++at;
      }
      if (at == victim.runs.size()) return false;
      Run& low = victim.runs[at];
      // Copied under the lock, before the owner can finish the run and
      // close its descriptor.
      const int fd = copy_(thief, from, low.fd);
      if (fd < 0) return false;
      const std::int32_t half = (low.end - low.next + 1) / 2;
      got = {low.parent, low.end - half, low.end, fd};
      low.end -= half;
      victim.held -= static_cast<std::uint32_t>(half);
      victim.shown.store(victim.held, std::memory_order_relaxed);
    }
    take = {got.parent, got.next++, got.fd, -1};
    if (got.next == got.end) {
      take.closeAfter = got.fd;
    } else {
      Push(thief, got);
    }
    return true;
  }

  // Called with this worker's stack empty: it holds no work until it steals
  // some. The walk is over when no worker holds any, since only a worker
  // that holds work adds to its stack.
  bool Steal(unsigned self, Take& take) {
    if (active_.fetch_sub(1, std::memory_order_acq_rel) == 1) return Finish();
    spinning_.fetch_add(1, std::memory_order_seq_cst);
    const unsigned n = static_cast<unsigned>(stacks_.size());
    auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
      if (done_.load(std::memory_order_acquire)) {
        spinning_.fetch_sub(1, std::memory_order_seq_cst);
        return false;
      }
      for (unsigned k = 1; k < n; ++k) {
        const unsigned from = (self + k) % n;
        if (stacks_[from].shown.load(std::memory_order_relaxed) < kShare) {
          continue;
        }
        active_.fetch_add(1, std::memory_order_acq_rel);
        if (StealFrom(self, from, take)) {
          spinning_.fetch_sub(1, std::memory_order_seq_cst);
          return true;
        }
        if (active_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          spinning_.fetch_sub(1, std::memory_order_seq_cst);
          return Finish();
        }
      }
      for (int i = 0; i < 32; ++i) Pause();
      if (std::chrono::steady_clock::now() < until) continue;
      spinning_.fetch_sub(1, std::memory_order_seq_cst);
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      const std::uint32_t epoch = epoch_.load(std::memory_order_seq_cst);
      if (!done_.load(std::memory_order_seq_cst) && !AnyToShare()) {
        Futex(FUTEX_WAIT_PRIVATE, epoch);
      }
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      spinning_.fetch_add(1, std::memory_order_seq_cst);
      until = std::chrono::steady_clock::now() + kSpin;
    }
  }

  bool AnyToShare() const {
    for (const Stack& s : stacks_) {
      if (s.shown.load(std::memory_order_seq_cst) >= kWake) return true;
    }
    return false;
  }

  bool Finish() {
    done_.store(true, std::memory_order_seq_cst);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    Futex(FUTEX_WAKE_PRIVATE, INT_MAX);
    return false;
  }

  void Futex(int op, std::uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&epoch_), op, value,
            nullptr, nullptr, 0);
  }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::vector<Stack> stacks_;
  Copy copy_;
  std::atomic<unsigned> active_;  // workers that hold work
  std::atomic<bool> done_{false};
  std::atomic<unsigned> spinning_{0};
  std::atomic<unsigned> sleepers_{0};
  std::atomic<std::uint32_t> epoch_{0};
};

}  // namespace work_stacks
