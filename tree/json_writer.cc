#include "tree/json_writer.h"

#include <cstdint>
#include <cstring>

#include "tree/clean_name.h"

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr char kHex[] = "0123456789abcdef";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
// `,"files":`, the longest count, `,"dirs":[`, and a comma before it all.
constexpr std::size_t kCountRoom = 48;

char* AppendBytes(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

char* AppendEscape(char* out, std::uint32_t codePoint) {
  out = AppendBytes(out, "\\u");
  for (int shift = 12; shift >= 0; shift -= 4) {
    *out++ = kHex[(codePoint >> shift) & 0xF];
  }
  return out;
}

// The code point of the valid sequence of `size` bytes at `p`.
std::uint32_t CodePoint(const unsigned char* p, std::size_t size) {
  if (size == 1) return p[0];
  std::uint32_t value = p[0] & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) value = (value << 6) | (p[k] & 0x3F);
  return value;
}

bool IsEscaped(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

char* AppendJsonName(char* out, std::string_view key, const char* name,
                     std::size_t length) {
  *out++ = '"';
  out = AppendBytes(out, key);
  out = AppendBytes(out, "\":\"");
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  const auto* end = p + length;
  bool valid = true;
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') *out++ = '\\';
      *out++ = static_cast<char>(c);
      ++p;
      continue;
    }
    const std::size_t size = c < 0x80 ? 1 : Utf8SequenceLength(p, end);
    if (size == 0) {
      out = AppendBytes(out, kReplacement);
      valid = false;
      ++p;
      continue;
    }
    const std::uint32_t codePoint = CodePoint(p, size);
    if (IsEscaped(codePoint)) {
      out = AppendEscape(out, codePoint);
    } else {
      out = AppendBytes(
          out, std::string_view(reinterpret_cast<const char*>(p), size));
    }
    p += size;
  }
  *out++ = '"';
  if (valid) return out;
  out = AppendBytes(out, ",\"raw\":\"");
  for (std::size_t k = 0; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(name[k]);
    *out++ = kHex[byte >> 4];
    *out++ = kHex[byte & 0xF];
  }
  *out++ = '"';
  return out;
}

JsonTreeWriter::JsonTreeWriter(std::FILE* out) : writer_(out, kBlockSize) {}

bool JsonTreeWriter::Listed(const DirNode& node, std::int32_t) {
  const char* name = node.name;
  const std::size_t length = std::strlen(name);
  // Below the root a name holds '/' only where the host's name held a
  // backslash, which the program's paths cannot carry: the document gives
  // the name's own bytes. The root line is the argument as given.
  if (node.level > 0 && std::memchr(name, '/', length) != nullptr) {
    hostName_.assign(name, length);
    for (char& c : hostName_) {
      if (c == '/') c = '\\';
    }
    name = hostName_.c_str();
  }
  const std::size_t room = JsonNameRoom(4, length) + kCountRoom;
  // A root line too long for a block (an argument of any length) grows it.
  if (room > writer_.capacity()) writer_.Grow(room);
  char* p = writer_.Reserve(room);
  if (!first_) *p++ = ',';
  *p++ = '{';
  p = AppendJsonName(p, node.level == 0 ? "root" : "name", name, length);
  p = AppendBytes(p, ",\"files\":");
  p = AppendCount(p, node.fileCount);
  p = AppendBytes(p, ",\"dirs\":[");
  writer_.Commit(p);
  first_ = true;
  return writer_.error() == 0;
}

bool JsonTreeWriter::Left(const DirNode& node) {
  char* p = writer_.Reserve(3);
  p = AppendBytes(p, node.level == 0 ? "]}\n" : "]}");
  writer_.Commit(p);
  first_ = false;
  return writer_.error() == 0;
}

int JsonTreeWriter::Finish() {
  writer_.Flush();
  return writer_.error();
}
