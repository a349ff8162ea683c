// The tree as one JSON document, written while the scan goes:
// {"root":ROOT,"files":N,"dirs":[DIR,...]} on one line, each DIR
// {"name":NAME,"files":N,"dirs":[...]}. Strings are UTF-8 whatever the
// locale: names are escaped, never cleaned like the listing's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "tree/block_writer.h"
#include "tree/drive_scan.h"

// The most bytes AppendJsonName writes for a key of `keyLength` bytes and a
// name of `length`: at most 6 bytes for each of the name's and 2 of its raw
// form.
constexpr std::size_t JsonNameRoom(std::size_t keyLength, std::size_t length) {
  return keyLength + 8 * length + 16;
}

// Appends the member `"key":"NAME"` for the `length` bytes of `name`, and
// returns the end of what it wrote. Valid UTF-8 passes as it is, but for `"`
// and `\` (escaped by a backslash) and every code point below U+0020, U+007F
// to U+009F and the bidirectional controls U+202A to U+202E and U+2066 to
// U+2069 (each as \u and four lowercase hex digits). A name that is not valid
// UTF-8 has U+FFFD for each byte of a malformed sequence, and gains a member
// `,"raw":"HEX"` after it: every byte of the name as two lowercase hex
// digits.
char* AppendJsonName(char* out, std::string_view key, const char* name,
                     std::size_t length);

// Writes the document to `out` as the scan it listens to goes, in blocks of
// its own: the opening of each directory when it is listed and its closing
// when it is left, the newline after the root's. A name below the root is
// written with each '/' as the backslash it stands for. After the first failed
// write it writes nothing more and stops the scan.
class JsonTreeWriter final : public ScanListener {
 public:
  explicit JsonTreeWriter(std::FILE* out);

  bool Listed(const DirNode& node, std::int32_t subdirectories) override;
  bool Left(const DirNode& node) override;

  // Hands what is still in the block to `out`, which is not flushed; returns
  // 0, or the errno of the first write that failed.
  int Finish();

 private:
  BlockWriter writer_;
  bool first_ = true;     // no sibling written yet in the open "dirs"
  std::string hostName_;  // a name with its backslashes given back
};
