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
#include <vector>

namespace {

struct Record {
  std::uint32_t name;  // offset into the arena
  std::int32_t level;
  std::int32_t fileCount;
  std::int32_t firstChild;
  std::int32_t childCount;
  std::uint32_t nameLength;
};
static_assert(sizeof(Record) == 24);

struct Table {
  Record* records = nullptr;
  std::size_t count = 0, capacity = 0;
  char* arena = nullptr;
  std::size_t used = 0, room = 0;
};

void* Grown(void* block, std::size_t size) {
  void* grown = std::realloc(block, size);
  if (grown == nullptr) {
    std::fputs("Out of Memory\n", stderr);
    std::_Exit(255);
  }
  return grown;
}

void Append(Table& t, const char* name, std::size_t length, int level) {
  if (t.count == t.capacity) {
    t.capacity = t.capacity ? t.capacity * 2 : 1024;
    t.records = static_cast<Record*>(Grown(t.records, t.capacity * sizeof(Record)));
  }
  if (t.room - t.used < length + 1) {
    t.room = t.room ? t.room * 2 : 1 << 20;
    t.arena = static_cast<char*>(Grown(t.arena, t.room));
  }
  char* copy = t.arena + t.used;
  std::memcpy(copy, name, length + 1);
  // A backslash in a host name is shown as '/', as veldrix does.
  if (level > 0 && std::memchr(copy, '\\', length) != nullptr) {
    for (std::size_t i = 0; i < length; ++i) {
      if (copy[i] == '\\') copy[i] = '/';
    }
  }
  t.records[t.count++] = Record{static_cast<std::uint32_t>(t.used), level, 0, 0, 0,
                                static_cast<std::uint32_t>(length)};
  t.used += length + 1;
}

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
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      close(top.fd);
      stack.pop_back();
      continue;
    }
    const std::int32_t child = top.next++;
    const int fd = openat(top.fd, t.arena + t.records[child].name,
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    bool enter = fstat(fd, &st) == 0 && st.st_dev == drive;
    for (std::size_t k = 0; enter && k < stack.size(); ++k) {
      enter = stack[k].dev != st.st_dev || stack[k].ino != st.st_ino;
    }
    if (!enter) {
      close(fd);
      continue;
    }
    List(t, fd, child);
    const Record& r = t.records[child];
    stack.push_back({fd, st.st_dev, st.st_ino, r.firstChild,
                     r.firstChild + r.childCount});
  }
}

bool IsUtf8(const char* codeset) {
  const char* want = "utf8";
  for (const char* p = codeset; *p != '\0'; ++p) {
    if (*p == '-') continue;
    if (*want == '\0' || (*p | 0x20) != *want) return false;
    ++want;
  }
  return *want == '\0';
}

// Writes `name` with control characters as '?'.
void PutName(const char* name, std::size_t length, bool utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  bool plain = true;
  for (std::size_t i = 0; plain && i < length; ++i) {
    plain = p[i] >= 0x20 && p[i] != 0x7F &&
            !(utf8 && p[i] == 0xC2 && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F);
  }
  if (plain) {
    fwrite_unlocked(name, 1, length, stdout);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (p[i] < 0x20 || p[i] == 0x7F) {
      putc_unlocked('?', stdout);
    } else if (utf8 && p[i] == 0xC2 && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
      putc_unlocked('?', stdout);
      ++i;
    } else {
      putc_unlocked(p[i], stdout);
    }
  }
}

void PutLine(const Table& t, const Record& r, bool utf8) {
  PutName(t.arena + r.name, r.nameLength, utf8);
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, " (has %d files)\n", r.fileCount);
  fwrite_unlocked(digits, 1, n, stdout);
}

void Print(const Table& t) {
  const bool utf8 = std::setlocale(LC_CTYPE, "") != nullptr &&
                    IsUtf8(nl_langinfo(CODESET));
  const char* column = utf8 ? "\xE2\x94\x82   " : "\xB3   ";
  const char* junction = utf8 ? "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
                              : "\xC3\xC4\xC4\xC4";
  const char* corner = utf8 ? "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
                            : "\xC0\xC4\xC4\xC4";
  const std::size_t columnSize = std::strlen(column);
  const std::size_t connectorSize = std::strlen(junction);

  PutLine(t, t.records[0], utf8);
  struct Run {
    std::int32_t next, end;
    std::size_t prefix;
  };
  std::vector<Run> stack;
  std::vector<char> prefix;
  const Record& root = t.records[0];
  if (root.childCount > 0) stack.push_back({root.firstChild, root.firstChild + root.childCount, 0});
  while (!stack.empty()) {
    Run& run = stack.back();
    if (run.next == run.end) {
      stack.pop_back();
      continue;
    }
    const std::int32_t i = run.next++;
    const bool later = run.next != run.end;
    const std::size_t base = run.prefix;
    if (prefix.size() < base + columnSize + connectorSize) {
      prefix.resize(base + columnSize + connectorSize);
    }
    std::memcpy(prefix.data() + base, later ? junction : corner, connectorSize);
    fwrite_unlocked(prefix.data(), 1, base + connectorSize, stdout);
    const Record& r = t.records[i];
    PutLine(t, r, utf8);
    if (r.childCount > 0) {
      const char* below = later ? column : "    ";
      const std::size_t size = later ? columnSize : 4;
      std::memcpy(prefix.data() + base, below, size);
      stack.push_back({r.firstChild, r.firstChild + r.childCount, base + size});
    }
  }
}

}  // namespace

int main() {
  Table t;
  Append(t, "\\", 1, 0);
  Scan(t);
  Print(t);
  return 0;
}
