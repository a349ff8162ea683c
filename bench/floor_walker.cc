// The floor: the least work that prints the same listing as veldrix for the
// current directory, with no layers in between, to measure veldrix against.
// Each directory is opened relative to its parent, read with raw getdents64
// into a 64 KiB buffer, typed by d_type, and checked with one fstat for the
// file system and loops. Records are 24 bytes; names sit in one arena.
//
//   cd TREE && floor_walker > listing
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "bench/floor_table.h"

namespace {

using floor_table::Append;
using floor_table::Record;
using floor_table::Table;

alignas(8) char buffer[64 * 1024];

// Reads the directory `fd` into record `index`: counts its files and appends
// its subdirectories as one run.
void List(Table& t, int fd, std::size_t index) {
  const int level = t.records[index].level + 1;
  const std::size_t first = t.count;
  std::int32_t files = 0;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += e->d_reclen;
      if (e->d_ino == 0) continue;
      bool directory = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        directory = S_ISDIR(st.st_mode);
      }
      if (!directory) {
        ++files;
      } else if (e->d_name[0] != '.') {
        Append(t, e->d_name, std::strlen(e->d_name), level);
      }
    }
  }
  Record& r = t.records[index];
  r.fileCount = files;
  r.firstChild = static_cast<std::int32_t>(first);
  r.childCount = static_cast<std::int32_t>(t.count - first);
}

struct Frame {
  int fd;
  dev_t dev;
  ino_t ino;
  std::int32_t next, end;
};

void Scan(Table& t) {
  const int root = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (root < 0 || fstat(root, &st) != 0) return;
  const dev_t drive = st.st_dev;
  List(t, root, 0);
  std::vector<Frame> stack;
  stack.push_back({root, st.st_dev, st.st_ino, t.records[0].firstChild,
                   t.records[0].firstChild + t.records[0].childCount});
  // The inodes on the way down, for the loop check: all on the drive's
  // device, so the inode alone tells them apart.
  std::unordered_set<ino_t> onStack{st.st_ino};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      if (top.fd >= 0) close(top.fd);
      onStack.erase(top.ino);
      stack.pop_back();
      continue;
    }
    const std::int32_t child = top.next++;
    const int fd = openat(top.fd, t.arena + t.records[child].name,
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A parent whose last child is open needs its descriptor no more, so a
    // chain holds two at a time however deep it is.
    if (top.next == top.end) {
      close(top.fd);
      top.fd = -1;
    }
    if (fd < 0) continue;
    const bool enter = fstat(fd, &st) == 0 && st.st_dev == drive &&
                       onStack.count(st.st_ino) == 0;
    if (!enter) {
      close(fd);
      continue;
    }
    onStack.insert(st.st_ino);
    List(t, fd, child);
    const Record& r = t.records[child];
    stack.push_back(
        {fd, st.st_dev, st.st_ino, r.firstChild, r.firstChild + r.childCount});
  }
}

}  // namespace

int main() {
  Table t;
  Append(t, "\\", 1, 0);
  Scan(t);
  floor_table::Print(t);
  return 0;
}
