// Tables of the workers' own on Linux: unshare(CLONE_FILES), close_range,
// and pidfds of threads (PIDFD_THREAD, Linux 6.9) with pidfd_getfd.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/posix/read_ahead/fd_table.h"
#include "platform/posix/unique_fd.h"

// A pidfd of a thread, not of its process, where the headers predate it.
#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

namespace read_ahead {

namespace {

struct Probe {
  pid_t tid;  // of the thread that asks
  int fd;     // open in its table
  bool works = false;
};

// Does in a thread of its own what a worker will do; its table goes with it.
void* RunProbe(void* context) {
  Probe& probe = *static_cast<Probe*>(context);
  if (!LeaveSharedTable() || syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    return nullptr;
  }
  const UniqueFd handle(ThreadHandle(probe.tid));
  if (!handle.valid()) return nullptr;
  const UniqueFd copy(CopyDescriptor(handle.get(), probe.fd));
  probe.works = copy.valid();
  return nullptr;
}

}  // namespace

bool TablesOfTheirOwn() {
  static const bool works = [] {
    const UniqueFd own(ThreadHandle(ThisThread()));
    if (!own.valid()) return false;
    Probe probe{ThisThread(), own.get()};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, RunProbe, &probe) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    pthread_join(thread, nullptr);
    return probe.works;
  }();
  return works;
}

bool LeaveSharedTable() {
  if (unshare(CLONE_FILES) != 0) return false;
  // What the copy of the shared table holds but the worker does not need:
  // the scan's directories stay the scan's alone. The probe found it works.
  syscall(SYS_close_range, 3u, ~0u, 0u);
  return true;
}

void GrowTable(int open, int size) {
  const int top = fcntl(open, F_DUPFD_CLOEXEC, size - 1);
  if (top >= 0) close(top);
}

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int ThreadHandle(pid_t tid) {
  return static_cast<int>(syscall(SYS_pidfd_open, tid, PIDFD_THREAD));
}

int CopyDescriptor(int handle, int fd) {
  return static_cast<int>(syscall(SYS_pidfd_getfd, handle, fd, 0u));
}

long SystemDescriptorRoom() {
  // Allocated, free (always 0 now) and the most, in one line.
  const UniqueFd fd(open("/proc/sys/fs/file-nr", O_RDONLY | O_CLOEXEC));
  char text[96] = {};
  if (!fd.valid() || read(fd.get(), text, sizeof text - 1) <= 0) {
    return LONG_MAX;
  }
  char* end = nullptr;
  const long allocated = std::strtol(text, &end, 10);
  std::strtol(end, &end, 10);
  const long most = std::strtol(end, nullptr, 10);
  return most > allocated ? most - allocated : 0;
}

}  // namespace read_ahead
