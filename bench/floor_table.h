// The floor walkers' table and print: 24-byte records, names in one arena,
// and the listing written with as little work as gives veldrix's bytes.
#pragma once

#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace floor_table {

// One directory. Its subdirectories are the `childCount` consecutive records from `firstChild` on,
// so no list of children is stored.
struct Record {
  std::uint32_t name;  // offset into the arena
  std::int32_t level;
  std::int32_t fileCount;
  std::int32_t firstChild;
  std::int32_t childCount;
  std::uint32_t nameLength;
};
// Six 4-byte fields without padding; a 64-bit name pointer in place of the offset would break
// this.
static_assert(sizeof(Record) == 24);

// Both blocks grow by realloc and may move, so pointers and references into them do not survive an
// Append. Records therefore refer to names by offset and to each other by index.
struct Table {
  Record* records = nullptr;
  std::size_t count = 0, capacity = 0;
  char* arena = nullptr;
  std::size_t used = 0, room = 0;
};

// Ends the process when memory runs out, so callers use the result unchecked. _Exit skips the
// flush of stdout.
inline void* Grown(void* block, std::size_t size) {
  void* grown = std::realloc(block, size);
  if (grown == nullptr) {
    std::fputs("Out of Memory\n", stderr);
    std::_Exit(255);
  }
  return grown;
}

// Adds a record with no files or children; the caller fills those in later. `name` must have its
// terminator at `name[length]`, since that byte is copied too.
inline void Append(Table& t, const char* name, std::size_t length, int level) {
  if (t.count == t.capacity) {
    t.capacity = t.capacity ? t.capacity * 2 : 1024;
    t.records =
        static_cast<Record*>(Grown(t.records, t.capacity * sizeof(Record)));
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
  t.records[t.count++] =
      Record{static_cast<std::uint32_t>(t.used), level, 0, 0, 0,
             static_cast<std::uint32_t>(length)};
  t.used += length + 1;
}

// Ignores case and dashes: "UTF-8" and "utf8" both match. "UTF-16" fails at the '1', and "UTF"
// fails at the end because the '8' is still wanted.
inline bool IsUtf8(const char* codeset) {
  const char* want = "utf8";
  for (const char* p = codeset; *p != '\0'; ++p) {
    if (*p == '-') continue;
    if (*want == '\0' || (*p | 0x20) != *want) return false;
    ++want;
  }
  return *want == '\0';
}

// Writes `name` with control characters as '?'.
inline void PutName(const char* name, std::size_t length, bool utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  bool plain = true;
  for (std::size_t i = 0; plain && i < length; ++i) {
    // In UTF-8, C2 80 to C2 9F encode the control characters U+0080 to U+009F. Looking at `p[i +
    // 1]` is possible even for the last byte, because the terminator follows and fails the range
    // test.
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
      // Skips the second byte, so the two-byte character gives one '?'.
      ++i;
    } else {
      putc_unlocked(p[i], stdout);
    }
  }
}

inline void PutLine(const char* name, const Record& r, bool utf8) {
  PutName(name, r.nameLength, utf8);
  char digits[32];
  const int n =
      std::snprintf(digits, sizeof digits, " (has %d files)\n", r.fileCount);
  fwrite_unlocked(digits, 1, n, stdout);
}

// Prints the records of any store laid out as the table is: record 0 the
// root, each directory's subdirectories one run. `store.At(i)` is record i
// and `store.Name(r)` the name of record r.
template <class Store>
void PrintTree(const Store& store) {
  // The locale must be set first, or nl_langinfo would describe the default "C" locale. If setting
  // it fails, the single-byte glyphs are used.
  const bool utf8 =
      std::setlocale(LC_CTYPE, "") != nullptr && IsUtf8(nl_langinfo(CODESET));
  const char* column = utf8 ? "\xE2\x94\x82   " : "\xB3   ";
  const char* junction =
      utf8 ? "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
           : "\xC3\xC4\xC4\xC4";
  const char* corner = utf8 ? "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
                            : "\xC0\xC4\xC4\xC4";
  const std::size_t columnSize = std::strlen(column);
  // One size serves both connectors: junction and corner are 12 bytes each in UTF-8 and 4 each
  // otherwise.
  const std::size_t connectorSize = std::strlen(junction);

  const Record& root = store.At(0);
  PutLine(store.Name(root), root, utf8);
  // The siblings still to print in one directory, and the length of the prefix they share. An
  // explicit stack replaces recursion, so depth costs heap memory and not call stack.
  struct Run {
    std::int32_t next, end;
    std::size_t prefix;
  };
  std::vector<Run> stack;
  std::vector<char> prefix;
  if (root.childCount > 0)
    stack.push_back({root.firstChild, root.firstChild + root.childCount, 0});
  while (!stack.empty()) {
    Run& run = stack.back();
    if (run.next == run.end) {
      stack.pop_back();
      continue;
    }
    const std::int32_t i = run.next++;
    const bool later = run.next != run.end;
    // Copied because the push_back below may move the stack and leave `run` dangling.
    const std::size_t base = run.prefix;
    // Leaves room for this line's connector and for the column that may replace it; bytes before
    // `base` belong to the ancestors and are kept.
    if (prefix.size() < base + columnSize + connectorSize) {
      prefix.resize(base + columnSize + connectorSize);
    }
    std::memcpy(prefix.data() + base, later ? junction : corner, connectorSize);
    fwrite_unlocked(prefix.data(), 1, base + connectorSize, stdout);
    const Record& r = store.At(i);
    PutLine(store.Name(r), r, utf8);
    if (r.childCount > 0) {
      // The column overwrites the connector just printed, ready for the children. In UTF-8 they
      // start at `base` + 6 below a directory with later siblings, and at `base` + 4, after
      // blanks, below the last one.
      const char* below = later ? column : "    ";
      const std::size_t size = later ? columnSize : 4;
      std::memcpy(prefix.data() + base, below, size);
      stack.push_back({r.firstChild, r.firstChild + r.childCount, base + size});
    }
  }
}

// Adapts Table to the interface PrintTree expects. It only refers to the table, which must outlive
// it and not grow during the print.
struct TableStore {
  const Table& t;
  const Record& At(std::int32_t i) const { return t.records[i]; }
  const char* Name(const Record& r) const { return t.arena + r.name; }
};

inline void Print(const Table& t) { PrintTree(TableStore{t}); }

}  // namespace floor_table
