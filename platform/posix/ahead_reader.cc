/*
 * Reads one directory into memory for a worker and sorts the result into ready, failed or left to
 * the scan. ReadAheadOf calls ReadInto, which reaches the parent from the base, opens the
 * directory, compares it with its ancestors and packs its entries. Opens are charged to a shared
 * descriptor budget before the system call is made. The outcome starts as kScan, so an early
 * return leaves the directory to the scan unless kFailed was set.
 */
#include "platform/posix/ahead_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "platform/descend_rule.h"
#include "platform/posix/host_path.h"

namespace {

// These errors concern the process or the system, not the directory, so ReadInto answers them with
// kScan instead of kFailed.
bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

const char* HostNameOf(const AheadDir& dir, ReaderScratch& scratch) {
  return HostName(std::string_view(dir.name, dir.nameLength), scratch.hostName);
}

// Opens `dir`'s parent by walking down from `base`, each step checked
// against what was seen when that directory was read. None if a step fails.
CountedFd WalkToParent(const ReadRules& rules, DescriptorBudget& budget,
                 const AheadDir& base, const AheadDir& dir,
                 ReaderScratch& scratch) {
  scratch.way.clear();
  // `base` must be an ancestor, or the climb would run past the root. The steps are gathered
  // bottom up, so the loop below takes them from the end.
  for (const AheadDir* up = dir.parent; up != &base; up = up->parent) {
    scratch.way.push_back(up);
  }
  int current = base.fd.get();
  CountedFd held;
  for (std::size_t k = scratch.way.size(); k-- > 0;) {
    const AheadDir& step = *scratch.way[k];
    const char* name = HostNameOf(step, scratch);
    struct stat st;
    CountedFd next = OpenCounted(budget, *rules.drive, current, name, &st);
    // Validity is tested first because `st` has no initial value. Another inode or device means
    // the name now leads to a different directory.
    if (!next.valid() || st.st_ino != step.ino || st.st_dev != step.dev) {
      return CountedFd();
    }
    held = std::move(next);
    current = held.get();
  }
  return held;
}

bool TakeDescriptor(DescriptorBudget& budget) {
  // fetch_add returns the count before this call: with a limit of 4, a 3 is granted and a 4 is
  // undone. Adding before testing keeps two threads from both taking the last place.
  if (budget.used.fetch_add(1, std::memory_order_relaxed) < budget.limit) {
    return true;
  }
  budget.used.fetch_sub(1, std::memory_order_relaxed);
  errno = EMFILE;
  return false;
}

}  // namespace

CountedFd DupCounted(DescriptorBudget& budget, int fd) {
  if (!TakeDescriptor(budget)) return CountedFd();
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    budget.used.fetch_sub(1, std::memory_order_relaxed);
    return CountedFd();
  }
  return CountedFd(budget, copy);
}

CountedFd OpenCounted(DescriptorBudget& budget, DriveRules& drive, int parent,
                      const char* name, struct stat* st) {
  if (!TakeDescriptor(budget)) return CountedFd();
  UniqueFd fd = OpenDriveDirectory(drive, parent, name, st);
  if (!fd.valid()) {
    // ReadInto chooses between kScan and kFailed by errno, so the open's own error must outlast
    // the bookkeeping.
    const int error = errno;
    budget.used.fetch_sub(1, std::memory_order_relaxed);
    errno = error;
    return CountedFd();
  }
  return CountedFd(budget, fd.release());
}

namespace {

void ReadInto(const ReadRules& rules, DescriptorBudget& budget,
              const AheadDir& base, const AheadDir& dir,
              ReaderScratch& scratch, AheadOutcome& out) {
  int parent = base.fd.get();
  if (&base != dir.parent) {
    out.parentFd = WalkToParent(rules, budget, base, dir, scratch);
    if (!out.parentFd.valid()) return;
    parent = out.parentFd.get();
  }

  const char* name = HostNameOf(dir, scratch);
  struct stat st;
  out.fd = OpenCounted(budget, *rules.drive, parent, name, &st);
  if (!out.fd.valid()) {
    out.state = OutOfResources(errno) ? AheadState::kScan : AheadState::kFailed;
    return;
  }
  // A bind mount can show a directory inside itself; entering it would walk
  // the same tree again, without end.
  for (const AheadDir* up = dir.parent; up != nullptr; up = up->parent) {
    if (up->dev == st.st_dev && up->ino == st.st_ino) {
      out.fd.reset();
      out.state = AheadState::kFailed;
      return;
    }
  }
  out.dev = st.st_dev;
  out.ino = st.st_ino;

  SoftUnique<ServedListing> listing = MakeSoft<ServedListing>();
  StartReading(scratch.reader, out.fd.get());
  HostEntry entry;
  while (ReadHostEntry(scratch.reader, &entry)) {
    // The 3 is the header PackEntry writes before the name: with 10 bytes already held, the name
    // starts at 13. The view is made after the append, which may move the buffer.
    const std::size_t at = listing->bytes.size() + 3;
    PackEntry(*listing, entry.attrFile, entry.name, entry.length);
    const std::string_view shown(listing->bytes.data() + at, entry.length);
    if (IsDescendedInto(entry.attrFile, shown)) AddChildName(out.names, shown);
    if (listing->bytes.size() + out.names.packed.size() > rules.maxBytes) {
      out.fd.reset();
      out.names = ChildNames();
      return;  // kScan
    }
  }
  // The descriptor is kept for opening children, so a directory without any gives it up here.
  if (out.names.count == 0) out.fd.reset();
  out.listing = std::move(listing);
  out.state = AheadState::kReady;
}

}  // namespace

AheadOutcome ReadAheadOf(const ReadRules& rules, DescriptorBudget& budget,
                         const AheadDir& base, const AheadDir& dir,
                         ReaderScratch& scratch) {
  AheadOutcome out;
  try {
    ReadInto(rules, budget, base, dir, scratch, out);
  } catch (const std::bad_alloc&) {
    out = AheadOutcome();
    out.exhausted = true;  // kScan
  }
  return out;
}
