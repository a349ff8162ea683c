// What read-ahead may hold in memory at once, and the whole of the rule by
// which a worker rests: each worker has an account of the bytes it has read
// that the scan has not let go, and rests once that passes its share, until
// the scan has taken half of it back. The budget follows the scan: whenever
// the scan has to read a directory itself, or sleep on one that a worker
// reads, while another worker rests on a full share, the shares double, up
// to what the scan has already been served (the tree so far), so that no
// worker rests on work far ahead while the scan waits on the one near it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace read_ahead {

class Budget {
 public:
  // The first shares of `workers` accounts, split as if `sharing` of them
  // (all by default) read. Throws std::bad_alloc.
  explicit Budget(int workers, int sharing = 0);
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
  ~Budget();

  // The worker's side. Hold counts `bytes` it has read; RestIfFull returns
  // once it may read on, which is at once unless its share is full.
  void Hold(int worker, std::int64_t bytes);
  void RestIfFull(int worker);

  // The scan's side. Serve lets go of a listing of `bytes` served from what
  // `worker` read; Unhold of other bytes held for it (-1: the scan's own,
  // outside the budget).
  void Serve(int worker, std::int64_t bytes);
  void Unhold(int worker, std::int64_t bytes);
  // The scan has reached what `worker` left unread: the worker may read up
  // to twice its share, for what the scan needs now.
  void Overdraw(int worker);
  // The scan reads a directory itself, or sleeps on one: any worker that
  // rests meanwhile rests on work the scan does not need yet.
  void ScanStarved();

  // Every rest ends, and none begins again.
  void Stop();

  // `started` workers read now: past twice the first of them, the shares
  // shrink, so that the workers never hold more than twice the total.
  // The scan's side.
  void Spread(int started);

  // What each worker may hold before it rests, at first.
  std::int64_t FirstShare() const { return kFirstTotal / sharing_; }

  // What the workers may hold in all at first: shares much smaller leave
  // the workers far ahead of the scan resting while the scan catches up with
  // one of them alone, which on a bushy tree halves the speed.
  static constexpr std::int64_t kFirstTotal = std::int64_t{32} << 20;

 private:
  struct alignas(64) Account {
    std::atomic<std::int64_t> held{0};
    std::atomic<bool> resting{false};
    std::atomic<bool> overdrawn{false};
    std::atomic<std::uint32_t> rest{0};  // the word a resting worker sleeps on
  };

  void EndRest(Account& account);

  const int workers_;
  const int firstSharing_;
  int sharing_;  // the scan's alone
  std::unique_ptr<Account[]> accounts_;
  std::atomic<std::int64_t> share_;
  std::atomic<int> resting_{0};
  std::atomic<bool> stopped_{false};
  std::int64_t total_;       // the scan's alone
  std::int64_t served_ = 0;  // the scan's alone
};

}  // namespace read_ahead
