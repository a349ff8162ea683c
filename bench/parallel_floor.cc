// The parallel floor: the floor walker's work with the reading spread over
// worker threads, then one print, to measure veldrix's read-ahead against.
// Workers take directories from a shared stack (deepest first, so few stay
// open), open each relative to its parent's descriptor, read it with raw
// getdents64, and check the file system with one fstat. When every directory
// is read, the tree is laid out as the floor's table and printed by the
// floor's print.
//
//   cd TREE && parallel_floor [THREADS] > listing
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor_table.h"

namespace {

struct Node {
  Node* parent = nullptr;
  std::string name;
  std::int32_t fileCount = 0;
  std::vector<Node*> children;
  int fd = -1;                          // kept while children are unopened
  std::atomic<std::uint32_t> unopened{0};
};

struct Work {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<Node*> stack;
  std::size_t outstanding = 0;  // pushed, not yet finished
  dev_t drive = 0;
};

void Release(Node& parent) {
  if (parent.unopened.fetch_sub(1) == 1) {
    close(parent.fd);
    parent.fd = -1;
  }
}

void Read(Work& work, Node& node, std::vector<Node*>& found) {
  int fd = node.parent == nullptr
               ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
               : openat(node.parent->fd, node.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (node.parent != nullptr) Release(*node.parent);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != work.drive)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) return;
  alignas(8) static thread_local char buffer[64 * 1024];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += e->d_reclen;
      if (e->d_ino == 0) continue;
      bool directory = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        directory = S_ISDIR(st.st_mode);
      }
      if (!directory) {
        ++node.fileCount;
      } else if (e->d_name[0] != '.') {
        Node* child = new Node;
        child->parent = &node;
        child->name = e->d_name;
        node.children.push_back(child);
      }
    }
  }
  if (node.children.empty()) {
    close(fd);
    return;
  }
  node.fd = fd;
  node.unopened = static_cast<std::uint32_t>(node.children.size());
  // Pushed last first, so the first child is taken first.
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
    found.push_back(*it);
  }
}

void Worker(Work& work) {
  std::vector<Node*> found;
  std::unique_lock<std::mutex> lock(work.mutex);
  for (;;) {
    work.ready.wait(lock, [&] { return !work.stack.empty() || work.outstanding == 0; });
    if (work.stack.empty()) return;
    Node* node = work.stack.back();
    work.stack.pop_back();
    lock.unlock();
    found.clear();
    Read(work, *node, found);
    lock.lock();
    work.stack.insert(work.stack.end(), found.begin(), found.end());
    work.outstanding += found.size();
    --work.outstanding;
    if (!found.empty()) {
      work.ready.notify_all();
    } else if (work.outstanding == 0) {
      work.ready.notify_all();
    }
  }
}

// The floor's table order: each directory's subdirectories appended as one
// run when it is listed, depth first.
void Lay(const Node& root, floor_table::Table& t) {
  floor_table::Append(t, "\\", 1, 0);
  struct Frame {
    const Node* node;
    std::size_t index;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const auto list = [&](const Node& node, std::size_t index) {
    const std::size_t first = t.count;
    const int level = t.records[index].level + 1;
    t.records[index].fileCount = node.fileCount;
    t.records[index].firstChild = static_cast<std::int32_t>(first);
    t.records[index].childCount = static_cast<std::int32_t>(node.children.size());
    for (const Node* child : node.children) {
      floor_table::Append(t, child->name.c_str(), child->name.size(), level);
    }
    stack.push_back({&node, first, 0});
  };
  list(root, 0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t k = top.next++;
    list(*top.node->children[k], top.index + k);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1])
                               : static_cast<int>(std::thread::hardware_concurrency());
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  struct stat st;
  if (stat(".", &st) != 0) return 1;
  Work work;
  work.drive = st.st_dev;
  Node root;
  work.stack.push_back(&root);
  work.outstanding = 1;
  std::vector<std::thread> pool;
  for (int k = 0; k < (threads > 0 ? threads : 1); ++k) {
    pool.emplace_back(Worker, std::ref(work));
  }
  for (std::thread& thread : pool) thread.join();
  floor_table::Table t;
  Lay(root, t);
  floor_table::Print(t);
  return 0;
}
