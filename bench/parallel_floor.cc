// The parallel floor: the floor walker's work with the reading spread over
// one thread per CPU, then the floor's print, to measure veldrix's
// read-ahead against. Each directory is opened relative to its parent, read
// whole with raw getdents64, and checked with one statx for the file system
// and loops; its subdirectories get one run of the table's indices with one
// atomic add, and go on the reading worker's own stack, from which idle
// workers steal.
//
//   cd TREE && parallel_floor [--own-tables] [THREADS] > listing
//
// The threads share one descriptor table, as threads do, and every open and
// close takes its lock. With --own-tables each helper thread has a table of
// its own (unshare(CLONE_FILES)), and a thief copies the descriptor of what
// it steals with pidfd_getfd: the floor without that lock.
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/floor_table.h"
#include "bench/parallel_table.h"
#include "bench/work_stacks.h"

// A pidfd of a thread, not of its process (Linux 6.9).
#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

namespace {

using floor_table::Record;
using parallel_table::Side;

// What one worker keeps from one directory to the next.
struct Worker {
  unsigned self;
  pid_t tid = 0;
  char* buffer = nullptr;
  std::size_t room = 0;
  parallel_table::NameCursor names;
  std::vector<int> pidfds;  // of the other workers, with --own-tables
};

struct Walk {
  Walk(unsigned threads, bool own)
      : ownTables(own),
        stacks(threads, [this](unsigned thief, unsigned victim,
                               int fd) { return Copy(thief, victim, fd); }),
        workers(threads) {
    for (unsigned k = 0; k < threads; ++k) {
      workers[k].self = k;
      workers[k].pidfds.assign(threads, -1);
    }
  }

  // Called by the thief with the victim's stack locked: the victim's tid is
  // known, and `fd` stays open.
  int Copy(unsigned thief, unsigned victim, int fd) {
    if (!ownTables) return fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int& pidfd = workers[thief].pidfds[victim];
    if (pidfd < 0) {
      pidfd = static_cast<int>(
          syscall(SYS_pidfd_open, workers[victim].tid, PIDFD_THREAD));
    }
    return pidfd < 0 ? -1
                     : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
  }

  const bool ownTables;
  parallel_table::Table table;
  work_stacks::Stacks stacks;
  std::vector<Worker> workers;
  // Worker 0 is the main thread. The others start when there is first
  // something to share, so a chain is read by a process of one thread, as
  // the floor reads it.
  std::vector<std::thread> helpers;
  bool started = false;
  dev_t drive = 0;
  std::uint64_t mount = 0;
  bool mountKnown = false;
};

void StartHelpers(Walk& w);

// Reads directory `fd`, record `index`, whole, then counts its files and
// lays its subdirectories down as one run, pushed for the workers. Closes
// `fd` unless a subdirectory will be opened from it.
void List(Walk& w, Worker& me, int fd, std::int32_t index) {
  constexpr std::size_t kRead = 64 * 1024;
  std::size_t used = 0;
  for (;;) {
    if (me.room - used < kRead) {
      me.room = me.room ? me.room * 2 : 4 * kRead;
      me.buffer = static_cast<char*>(std::realloc(me.buffer, me.room));
      if (me.buffer == nullptr) parallel_table::OutOfMemory();
    }
    const long got =
        syscall(SYS_getdents64, fd, me.buffer + used, me.room - used);
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  std::int32_t files = 0;
  std::uint32_t directories = 0;
  for (std::size_t at = 0; at < used;) {
    auto* e = reinterpret_cast<struct dirent64*>(me.buffer + at);
    at += e->d_reclen;
    if (e->d_ino == 0) continue;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        e->d_ino = 0;  // passed over, as the floor passes it over
        continue;
      }
      e->d_type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (e->d_type != DT_DIR) {
      ++files;
    } else if (e->d_name[0] != '.') {
      ++directories;
    }
  }
  Record& r = w.table.At(index);
  r.fileCount = files;
  if (directories == 0) {
    close(fd);
    return;
  }
  const std::int32_t first = w.table.Claim(directories);
  const std::int32_t level = r.level + 1;
  std::int32_t next = first;
  for (std::size_t at = 0; at < used;) {
    const auto* e = reinterpret_cast<const struct dirent64*>(me.buffer + at);
    at += e->d_reclen;
    if (e->d_ino == 0 || e->d_type != DT_DIR || e->d_name[0] == '.') continue;
    const std::size_t length = std::strlen(e->d_name);
    const std::uint32_t name =
        w.table.AddName(me.names, e->d_name, length, true);
    w.table.At(next++) =
        Record{name, level, 0, 0, 0, static_cast<std::uint32_t>(length)};
  }
  r.firstChild = first;
  r.childCount = static_cast<std::int32_t>(directories);
  if (w.stacks.Push(me.self, {index, first, first + r.childCount, fd}) &&
      !w.started) {
    StartHelpers(w);
  }
}

// Whether the directory open as `fd` is entered: on the drive, and not its
// own ancestor. Only below a mount other than the root's can it be one.
bool Enter(Walk& w, int fd, std::int32_t index, std::int32_t parent) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) != 0 ||
      makedev(sx.stx_dev_major, sx.stx_dev_minor) != w.drive) {
    return false;
  }
  Side& side = w.table.SideOf(index);
  side.parent = parent;
  side.inode = sx.stx_ino;
  if (w.mountKnown && (sx.stx_mask & STATX_MNT_ID) != 0 &&
      sx.stx_mnt_id == w.mount) {
    return true;
  }
  for (std::int32_t up = parent; up >= 0; up = w.table.SideOf(up).parent) {
    if (w.table.SideOf(up).inode == sx.stx_ino) return false;
  }
  return true;
}

void Visit(Walk& w, Worker& me, const work_stacks::Take& take) {
  const int fd = openat(take.fd, w.table.Name(w.table.At(take.child)),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (take.closeAfter >= 0) close(take.closeAfter);
  if (fd < 0) return;
  if (!Enter(w, fd, take.child, take.parent)) {
    close(fd);
    return;
  }
  List(w, me, fd, take.child);
}

void Work(Walk& w, Worker& me) {
  if (me.self != 0) {
    me.tid = gettid();
    // The copy of the shared table holds only what worker 0 had open.
    if (w.ownTables && unshare(CLONE_FILES) == 0) {
      close_range(3, ~0u, 0);
    }
  }
  work_stacks::Take take;
  while (w.stacks.Next(me.self, take)) Visit(w, me, take);
}

// Called by worker 0, the only one until then.
void StartHelpers(Walk& w) {
  w.started = true;
  const unsigned helpers = static_cast<unsigned>(w.workers.size() - 1);
  w.stacks.Enlist(helpers);
  w.helpers.reserve(helpers);
  for (unsigned k = 1; k <= helpers; ++k) {
    w.helpers.emplace_back(Work, std::ref(w), std::ref(w.workers[k]));
  }
}

unsigned Cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

int main(int argc, char** argv) {
  const bool own = argc > 1 && std::strcmp(argv[1], "--own-tables") == 0;
  const int asked = argc > 1 + own ? std::atoi(argv[1 + own]) : 0;
  const unsigned threads =
      asked > 0 ? static_cast<unsigned>(asked) : std::max(Cpus(), 1u);
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (own) {
    const int pidfd =
        static_cast<int>(syscall(SYS_pidfd_open, gettid(), PIDFD_THREAD));
    if (pidfd < 0) {
      std::perror("parallel_floor: --own-tables needs pidfds of threads");
      return 1;
    }
    close(pidfd);
  }
  const auto w = std::make_unique<Walk>(threads, own);
  Worker& mainWorker = w->workers[0];
  mainWorker.tid = gettid();
  w->table.Claim(1);
  w->table.At(0) =
      Record{w->table.AddName(mainWorker.names, "\\", 1, false), 0, 0, 0, 0, 1};
  const int root = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct statx sx;
  if (root >= 0 &&
      statx(root, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) == 0) {
    w->drive = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    w->mountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
    w->mount = sx.stx_mnt_id;
    Side& side = w->table.SideOf(0);
    side.parent = -1;
    side.inode = sx.stx_ino;
    List(*w, mainWorker, root, 0);
    Work(*w, mainWorker);
    for (std::thread& thread : w->helpers) thread.join();
  } else if (root >= 0) {
    close(root);
  }
  floor_table::PrintTree(w->table);
  return 0;
}
