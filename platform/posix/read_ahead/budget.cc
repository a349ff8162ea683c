/*
 * Workers add to their own account and sleep on its futex word, while the scan subtracts, resizes
 * the shares and wakes them. No lock is taken: accounts and the share are atomics, and the totals
 * behind the share are plain fields that the scan alone touches. A worker announces its rest
 * before it looks again, and the scan changes a value before it looks for resters, so at least one
 * of them sees the other.
 */
#include "platform/posix/read_ahead/budget.h"

#include <algorithm>

#include "platform/posix/read_ahead/worker_pool.h"

namespace read_ahead {

// With 8 sharing, each share starts at 32 MiB / 8 = 4 MiB.
Budget::Budget(int workers, int sharing)
    : workers_(workers),
      firstSharing_(sharing > 0 ? sharing : workers),
      sharing_(firstSharing_),
      accounts_(new Account[static_cast<std::size_t>(workers)]),
      share_(kFirstTotal / sharing_),
      total_(kFirstTotal) {}

Budget::~Budget() = default;

void Budget::Hold(int worker, std::int64_t bytes) {
  accounts_[worker].held.fetch_add(bytes, std::memory_order_relaxed);
}

// Resting until half the share is free, rather than waking for each listing
// taken, which would cost the scan more than it saves.
void Budget::RestIfFull(int worker) {
  Account& account = accounts_[worker];
  std::int64_t share = share_.load(std::memory_order_relaxed);
  const std::int64_t held = account.held.load(std::memory_order_relaxed);
  if (held <= share) {
    account.overdrawn.store(false, std::memory_order_relaxed);
    return;
  }
  if (held <= 2 * share && account.overdrawn.load(std::memory_order_relaxed)) {
    return;
  }
  // Taken before the rest is announced: a wake-up after this changes the word, and the sleep then
  // returns at once.
  const std::uint32_t ticket = account.rest.load(std::memory_order_acquire);
  account.resting.store(true, std::memory_order_seq_cst);
  resting_.fetch_add(1, std::memory_order_seq_cst);
  // Looked at again after saying so, so that a wake-up or a growth of the
  // shares in between is not missed.
  share = share_.load(std::memory_order_seq_cst);
  if (!stopped_.load(std::memory_order_seq_cst) &&
      account.held.load(std::memory_order_seq_cst) > share) {
    // Not a loop: a spurious wake-up lets the worker read on until its next call here.
    SleepWhile(account.rest, ticket);
  }
  resting_.fetch_sub(1, std::memory_order_relaxed);
  account.resting.store(false, std::memory_order_relaxed);
}

void Budget::EndRest(Account& account) {
  account.rest.fetch_add(1, std::memory_order_release);
  WakeSleepers(account.rest, 1);
}

void Budget::Serve(int worker, std::int64_t bytes) {
  served_ += bytes;
  Unhold(worker, bytes);
}

void Budget::Unhold(int worker, std::int64_t bytes) {
  if (worker < 0) return;
  Account& account = accounts_[worker];
  const std::int64_t left =
      account.held.fetch_sub(bytes, std::memory_order_seq_cst) - bytes;
  // With a 4 MiB share, the wake-up comes at 2 MiB or less.
  if (left <= share_.load(std::memory_order_relaxed) / 2 &&
      account.resting.load(std::memory_order_seq_cst)) {
    EndRest(account);
  }
}

void Budget::Overdraw(int worker) {
  Account& account = accounts_[worker];
  if (!account.resting.load(std::memory_order_seq_cst)) return;
  account.overdrawn.store(true, std::memory_order_relaxed);
  EndRest(account);
}

void Budget::ScanStarved() {
  if (resting_.load(std::memory_order_seq_cst) == 0 || total_ >= served_) {
    return;
  }
  // With 32 MiB in total and 40 MiB served, the total grows to 40, not 64.
  total_ = std::min(2 * total_, served_);
  share_.store(total_ / sharing_, std::memory_order_seq_cst);
  for (int k = 0; k < workers_; ++k) {
    if (accounts_[k].resting.load(std::memory_order_seq_cst)) {
      EndRest(accounts_[k]);
    }
  }
}

void Budget::Spread(int started) {
  // With 8 sharing at first, 40 started give 20 shares of 1.6 MiB, 64 MiB in all; up to 16 change
  // nothing.
  const int sharing = std::max(firstSharing_, (started + 1) / 2);
  if (sharing <= sharing_) return;
  sharing_ = sharing;
  // Smaller shares: those who hold more rest at their next look.
  share_.store(total_ / sharing_, std::memory_order_seq_cst);
}

void Budget::Stop() {
  // Set before the words change, so that a worker about to sleep sees one or the other.
  stopped_.store(true, std::memory_order_seq_cst);
  for (int k = 0; k < workers_; ++k) EndRest(accounts_[k]);
}

}  // namespace read_ahead
