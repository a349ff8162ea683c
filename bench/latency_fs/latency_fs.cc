// A model of a network share: a FUSE file system that passes the tree SOURCE
// through, read only, at MOUNTPOINT, and holds every request the kernel sends
// for a set delay before answering, as a round trip to a server would. It
// keeps no cache the kernel could use (entry, attribute and negative timeouts
// 0, no readdirplus, no kept page cache), so each operation a walker makes is
// one request, counted and delayed. Each request waits on a thread of its
// own, up to 4096 at once, so N requests in flight cost about one delay.
//
//   latency_fs [--delay-us N] [--stats FILE] SOURCE MOUNTPOINT
//
// Runs in the foreground until MOUNTPOINT is unmounted or it gets SIGTERM or
// SIGINT. On SIGUSR1 it writes its operation counts to FILE, one line per
// kind ("lookup 1234"), then zeroes them; and once more at exit. FILE is
// written whole under another name and renamed, so a reader that removes it,
// sends the signal and waits for it to appear reads a complete count.
// Mounting needs root; run it in a private mount namespace
// (unshare -m --propagation private) so that no mount outlives it.
//
// Built by the bench and test presets, or on its own (Debian's libfuse3-dev):
// clang-format off
//   c++ -std=c++20 -O2 -o latency_fs latency_fs.cc $(pkg-config --cflags --libs fuse3)
// clang-format on
#define FUSE_USE_VERSION 314

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr unsigned kMaxThreads = 4096;
constexpr unsigned kMaxBackground = 1024;

enum Op : int {
  kLookup,
  kForget,
  kGetattr,
  kReadlink,
  kOpen,
  kRead,
  kRelease,
  kOpendir,
  kReaddir,
  kReleasedir,
  kStatfs,
  kOpCount
};
constexpr const char* kOpNames[kOpCount] = {
    "lookup",  "forget",  "getattr", "readlink",   "open",  "read",
    "release", "opendir", "readdir", "releasedir", "statfs"};

// One counter to a cache line: a thousand threads bump them at once.
struct alignas(64) Counter {
  std::atomic<std::uint64_t> n{0};
};

struct Inode {
  int fd;  // O_PATH
  dev_t dev;
  ino_t ino;
  std::uint64_t lookups;
};

struct InodeKey {
  dev_t dev;
  ino_t ino;
  bool operator==(const InodeKey&) const = default;
};
struct InodeKeyHash {
  std::size_t operator()(const InodeKey& k) const {
    return std::hash<std::uint64_t>()(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev);
  }
};

struct Dir {
  DIR* stream;
  off_t offset;
};

struct Model {
  timespec delay{};
  bool delayed = false;
  Inode root{};
  std::mutex inodes_lock;
  std::unordered_map<InodeKey, Inode*, InodeKeyHash> inodes;
  Counter counts[kOpCount];
};

Model& Of(fuse_req_t req) {
  return *static_cast<Model*>(fuse_req_userdata(req));
}

Inode& InodeOf(fuse_req_t req, fuse_ino_t ino) {
  if (ino == FUSE_ROOT_ID) return Of(req).root;
  return *reinterpret_cast<Inode*>(ino);
}

// Counts the request and holds it for the round trip. A signal may cut the
// sleep short; the next request is not the worse for it.
void RoundTrip(fuse_req_t req, Op op) {
  Model& m = Of(req);
  m.counts[op].n.fetch_add(1, std::memory_order_relaxed);
  if (m.delayed) clock_nanosleep(CLOCK_MONOTONIC, 0, &m.delay, nullptr);
}

// An open the model cannot make for want of descriptors fails the walker's
// open with EMFILE, which a walker that reads ahead takes for a shortage of
// its own: it stops and goes on one request at a time, tens of seconds on a
// tree of thousands of directories. The fault is the model's, so it says so.
int Failed(int error) {
  static std::atomic<bool> told{false};
  if ((error == EMFILE || error == ENFILE) && !told.exchange(true)) {
    std::fprintf(stderr, "latency_fs: out of descriptors: %s\n",
                 std::strerror(error));
  }
  return error;
}

// The model holds a descriptor for each inode the kernel remembers, which
// it keeps between walks, and one more for each directory or file open: a
// tree of some thousands of directories needs more than a usual soft limit.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t most = limit.rlim_max;
  if (FILE* in = std::fopen("/proc/sys/fs/nr_open", "r")) {
    unsigned long long open_max = 0;
    if (std::fscanf(in, "%llu", &open_max) == 1 && open_max > most) {
      most = static_cast<rlim_t>(open_max);
    }
    std::fclose(in);
  }
  const rlimit raised{most, most};
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void Init(void*, fuse_conn_info* conn) {
  // Readdirplus would answer the lookups of a listing in its reads.
  conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  // Closes go out in the background, 12 at a time unless told otherwise:
  // they would trail a walk by seconds.
  conn->max_background = kMaxBackground;
  conn->congestion_threshold = kMaxBackground;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  RoundTrip(req, kLookup);
  const int fd = openat(InodeOf(req, parent).fd, name, O_PATH | O_NOFOLLOW);
  if (fd < 0) {
    fuse_reply_err(req, Failed(errno));
    return;
  }
  fuse_entry_param e{};
  if (fstatat(fd, "", &e.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    close(fd);
    fuse_reply_err(req, error);
    return;
  }
  Model& m = Of(req);
  Inode* inode;
  {
    std::lock_guard<std::mutex> hold(m.inodes_lock);
    const InodeKey key{e.attr.st_dev, e.attr.st_ino};
    if (key == InodeKey{m.root.dev, m.root.ino}) {
      inode = &m.root;
    } else {
      auto [at, added] = m.inodes.try_emplace(key, nullptr);
      if (added) at->second = new Inode{fd, key.dev, key.ino, 0};
      inode = at->second;
      ++inode->lookups;
    }
  }
  if (inode->fd != fd) close(fd);
  e.ino = inode == &m.root ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(inode);
  fuse_reply_entry(req, &e);
}

void Drop(Model& m, fuse_ino_t ino, std::uint64_t n) {
  if (ino == FUSE_ROOT_ID) return;
  Inode* inode = reinterpret_cast<Inode*>(ino);
  std::lock_guard<std::mutex> hold(m.inodes_lock);
  if (n < inode->lookups) {
    inode->lookups -= n;
    return;
  }
  m.inodes.erase(InodeKey{inode->dev, inode->ino});
  close(inode->fd);
  delete inode;
}

// Forgets have no answer that anybody waits for: counted, not delayed.
void Forget(fuse_req_t req, fuse_ino_t ino, std::uint64_t n) {
  Model& m = Of(req);
  m.counts[kForget].n.fetch_add(1, std::memory_order_relaxed);
  Drop(m, ino, n);
  fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, std::size_t count, fuse_forget_data* list) {
  Model& m = Of(req);
  m.counts[kForget].n.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) Drop(m, list[i].ino, list[i].nlookup);
  fuse_reply_none(req);
}

void Getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  RoundTrip(req, kGetattr);
  struct stat st;
  if (fstatat(InodeOf(req, ino).fd, "", &st,
              AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &st, 0.0);
}

void Readlink(fuse_req_t req, fuse_ino_t ino) {
  RoundTrip(req, kReadlink);
  char target[PATH_MAX + 1];
  const ssize_t got =
      readlinkat(InodeOf(req, ino).fd, "", target, sizeof target - 1);
  if (got < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[got] = '\0';
  fuse_reply_readlink(req, target);
}

void Opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  RoundTrip(req, kOpendir);
  const int fd = openat(InodeOf(req, ino).fd, ".", O_RDONLY | O_DIRECTORY);
  DIR* stream = fd < 0 ? nullptr : fdopendir(fd);
  if (stream == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    fuse_reply_err(req, Failed(error));
    return;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(new Dir{stream, 0});
  fi->cache_readdir = 0;
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) {
    closedir(stream);
    delete reinterpret_cast<Dir*>(fi->fh);
  }
}

void Readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset,
             fuse_file_info* fi) {
  RoundTrip(req, kReaddir);
  Dir& d = *reinterpret_cast<Dir*>(fi->fh);
  if (offset != d.offset) {
    seekdir(d.stream, offset);
    d.offset = offset;
  }
  std::string buffer(size, '\0');
  std::size_t used = 0;
  for (;;) {
    errno = 0;
    const long before = telldir(d.stream);
    const dirent* entry = readdir(d.stream);
    if (entry == nullptr) {
      if (errno != 0 && used == 0) {
        fuse_reply_err(req, errno);
        return;
      }
      break;
    }
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    const std::size_t need =
        fuse_add_direntry(req, buffer.data() + used, size - used, entry->d_name,
                          &st, entry->d_off);
    if (need > size - used) {
      seekdir(d.stream, before);
      break;
    }
    used += need;
    d.offset = entry->d_off;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void Releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  RoundTrip(req, kReleasedir);
  Dir* d = reinterpret_cast<Dir*>(fi->fh);
  closedir(d->stream);
  delete d;
  fuse_reply_err(req, 0);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  RoundTrip(req, kOpen);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", InodeOf(req, ino).fd);
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    fuse_reply_err(req, Failed(errno));
    return;
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) close(fd);
}

void Read(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset,
          fuse_file_info* fi) {
  RoundTrip(req, kRead);
  fuse_bufvec data{};
  data.count = 1;
  data.buf[0].size = size;
  data.buf[0].flags =
      static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  data.buf[0].fd = static_cast<int>(fi->fh);
  data.buf[0].pos = offset;
  fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  RoundTrip(req, kRelease);
  close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

void Statfs(fuse_req_t req, fuse_ino_t ino) {
  RoundTrip(req, kStatfs);
  struct statvfs st;
  if (fstatvfs(InodeOf(req, ino).fd, &st) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &st);
}

// libfuse 3.14 asks for parallel directory operations but never tells the
// kernel, which then lets one lookup or readdir at a time into a directory:
// a walk would see the delay once per entry, not once per round of them.
// Its first answer is the one to INIT, whose flags get the bit added here.
constexpr std::uint32_t kParallelDirops = 1u << 18;
constexpr std::size_t kInitFlagsOffset = 12;  // major, minor, max_readahead

std::atomic<bool> init_answered{false};

ssize_t Send(int fd, iovec* iov, int count, void*) {
  if (!init_answered.exchange(true) && count >= 2 &&
      iov[1].iov_len >= kInitFlagsOffset + sizeof(std::uint32_t)) {
    char* init = static_cast<char*>(iov[1].iov_base);
    std::uint32_t flags;
    std::memcpy(&flags, init + kInitFlagsOffset, sizeof flags);
    flags |= kParallelDirops;
    std::memcpy(init + kInitFlagsOffset, &flags, sizeof flags);
  }
  return writev(fd, iov, count);
}

ssize_t Receive(int fd, void* buf, std::size_t size, void*) {
  return read(fd, buf, size);
}

// Mounts by hand, which needs root: libfuse's own mount would read and write
// without Send and Receive.
int Mount(const char* mountpoint) {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "latency_fs: /dev/fuse: %s\n", std::strerror(errno));
    return -1;
  }
  char options[128];
  std::snprintf(options, sizeof options,
                "fd=%d,rootmode=40000,user_id=0,group_id=0", fd);
  if (mount("latency_fs", mountpoint, "fuse.latency_fs",
            MS_RDONLY | MS_NOSUID | MS_NODEV, options) != 0) {
    std::fprintf(stderr, "latency_fs: mount %s: %s\n", mountpoint,
                 std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Writes the counts and zeroes them, under another name first so that FILE
// is never seen half written.
void WriteCounts(Model& m, const char* file) {
  if (file == nullptr) return;
  const std::string partial = std::string(file) + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "latency_fs: %s: %s\n", partial.c_str(),
                 std::strerror(errno));
    return;
  }
  for (int op = 0; op < kOpCount; ++op) {
    std::fprintf(out, "%s %llu\n", kOpNames[op],
                 static_cast<unsigned long long>(
                     m.counts[op].n.exchange(0, std::memory_order_relaxed)));
  }
  if (std::fclose(out) != 0 || std::rename(partial.c_str(), file) != 0) {
    std::fprintf(stderr, "latency_fs: %s: %s\n", file, std::strerror(errno));
  }
}

struct StatsThread {
  Model* model;
  const char* file;
};

void* ServeCounts(void* arg) {
  const StatsThread& s = *static_cast<StatsThread*>(arg);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  for (;;) {
    int sig = 0;
    if (sigwait(&usr1, &sig) == 0) WriteCounts(*s.model, s.file);
  }
  return nullptr;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: latency_fs [--delay-us N] [--stats FILE] SOURCE "
               "MOUNTPOINT\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long delay_us = 0;
  const char* stats = nullptr;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    if (i + 1 >= argc) Usage();
    if (std::strcmp(argv[i], "--delay-us") == 0) {
      char* end = nullptr;
      delay_us = std::strtol(argv[i + 1], &end, 10);
      if (*end != '\0' || delay_us < 0 || delay_us > 10'000'000) Usage();
    } else if (std::strcmp(argv[i], "--stats") == 0) {
      stats = argv[i + 1];
    } else {
      Usage();
    }
  }
  if (argc - i != 2) Usage();
  const char* source = argv[i];
  const char* mountpoint = argv[i + 1];

  static Model model;  // outlives every worker thread, which libfuse cancels
  model.delay.tv_sec = delay_us / 1'000'000;
  model.delay.tv_nsec = (delay_us % 1'000'000) * 1000;
  model.delayed = delay_us > 0;
  RaiseDescriptorLimit();
  model.root.fd = open(source, O_PATH | O_DIRECTORY);
  struct stat root_st;
  if (model.root.fd < 0 || fstat(model.root.fd, &root_st) != 0) {
    std::fprintf(stderr, "latency_fs: %s: %s\n", source, std::strerror(errno));
    return 1;
  }
  model.root.dev = root_st.st_dev;
  model.root.ino = root_st.st_ino;

  // The default slack of 50 us would lengthen every short delay; workers
  // inherit it. SIGUSR1 goes to the counting thread alone.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  StatsThread counting{&model, stats};
  pthread_t counter;
  if (pthread_create(&counter, nullptr, ServeCounts, &counting) != 0) {
    std::fprintf(stderr, "latency_fs: cannot start a thread\n");
    return 1;
  }

  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = Getattr;
  ops.readlink = Readlink;
  ops.opendir = Opendir;
  ops.readdir = Readdir;
  ops.releasedir = Releasedir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.statfs = Statfs;

  char arg0[] = "latency_fs";
  char* args_v[] = {arg0, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, args_v);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, &model);
  if (se == nullptr) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(se) == 0) {
    const fuse_custom_io io{Send, Receive, nullptr, nullptr};
    const int fd = Mount(mountpoint);
    if (fd >= 0 && fuse_session_custom_io(se, &io, fd) != 0) {
      close(fd);
    } else if (fd >= 0) {
      fuse_loop_config* loop = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(loop, kMaxThreads);
      fuse_loop_cfg_set_idle_threads(loop, kMaxThreads);
      // A signal that ends the loop comes back as its number: no failure.
      status = fuse_session_loop_mt(se, loop) < 0 ? 1 : 0;
      fuse_loop_cfg_destroy(loop);
    }
    if (fd >= 0) umount2(mountpoint, MNT_DETACH);  // fails if unmounted
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  WriteCounts(model, stats);
  return status;
}
