/*
 * Parses JSON text by recursive descent into a tree of JsonValue, then turns such a tree into a
 * flat list of directories. ParseJson makes one Parser for each text; its methods share a single
 * cursor and stop at the first failure, which passes up through their false returns. ReadJsonTree
 * is a second stage for a value already parsed: it walks with its own stack and lets ReadDir check
 * the shape of each object before anything is taken from it. Problems of syntax and problems of
 * shape are therefore reported apart, the first with a byte offset and the second with a reason
 * alone.
 */
#include "tests/support/json_value.h"

#include <cstdlib>
#include <utility>

namespace {

// Each method starts with the cursor on the first byte of its construct and, on success, leaves it
// just after the last. The callers skip the whitespace around values, so Value must be entered
// with the cursor already on a token. An instance serves one Run, since the cursor and the flags
// are not reset.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonParse Run() {
    JsonParse result;
    // Passing false keeps whitespace outside the document out of `spaced`; only gaps inside arrays
    // and objects count there.
    SkipSpace(false);
    if (!Value(result.value, 0)) {
      result.error = error_ + " at byte " + std::to_string(at_);
      return result;
    }
    const std::size_t end = at_;
    SkipSpace(false);
    if (at_ != text_.size()) {
      result.error = "text after the document at byte " + std::to_string(at_);
      return result;
    }
    result.ok = true;
    result.spaced = spaced_;
    result.trailing = at_ - end;
    return result;
  }

 private:
  // Keeps the first reason given and returns false, so a caller can fail and return in one
  // statement. The cursor is left where parsing stopped, and Run prints that offset.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool AtEnd() const { return at_ >= text_.size(); }
  // Gives 0 at the end of the text, which matches no token, so callers may peek without a bounds
  // check. A real NUL byte looks the same, which is why String asks AtEnd first.
  unsigned char Peek() const {
    return AtEnd() ? 0 : static_cast<unsigned char>(text_[at_]);
  }

  void SkipSpace(bool between) {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' ||
                        Peek() == '\r')) {
      ++at_;
      spaced_ = spaced_ || between;
    }
  }

  bool Literal(std::string_view word) {
    // substr cuts the piece short near the end of the text, so a truncated word such as "tru"
    // compares unequal.
    if (text_.substr(at_, word.size()) != word) return Fail("bad literal");
    at_ += word.size();
    return true;
  }

  bool Value(JsonValue& value, int depth) {
    // Array and Object pass depth + 1 for what they hold, so this bounds the recursion.
    if (depth > 100000) return Fail("too deep");
    switch (Peek()) {
      case '{':
        return Object(value, depth);
      case '[':
        return Array(value, depth);
      case '"':
        value.kind = JsonValue::Kind::kString;
        return String(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return Literal("true");
      case 'f':
        value.kind = JsonValue::Kind::kBool;
        // `boolean` keeps its default of false here, as `kind` keeps kNull for "null" below.
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number(value);
    }
  }

  bool Number(JsonValue& value) {
    const std::size_t start = at_;
    if (Peek() == '-') ++at_;
    if (Peek() == '0') {
      // A leading zero ends the integer part. In "01" the number is "0", and the 1 is then refused
      // by whoever expects a comma, a bracket or the end.
      ++at_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9') ++at_;
    } else {
      return Fail("no value");
    }
    if (Peek() == '.') {
      ++at_;
      if (!(Peek() >= '0' && Peek() <= '9')) return Fail("bad fraction");
      while (Peek() >= '0' && Peek() <= '9') ++at_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!(Peek() >= '0' && Peek() <= '9')) return Fail("bad exponent");
      while (Peek() >= '0' && Peek() <= '9') ++at_;
    }
    value.kind = JsonValue::Kind::kNumber;
    // The spelling is kept rather than converted, so "1.0" and "1" stay distinguishable and no
    // precision is lost.
    value.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  bool Array(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::kArray;
    ++at_;
    SkipSpace(true);
    if (Peek() == ']') {
      ++at_;
      return true;
    }
    while (true) {
      // The item is built in place and filled through a reference. That reference stays good
      // because `items` grows again only after the nested call has returned.
      value.items.emplace_back();
      if (!Value(value.items.back(), depth + 1)) return false;
      SkipSpace(true);
      if (Peek() == ']') {
        ++at_;
        return true;
      }
      if (Peek() != ',') return Fail("expected , or ]");
      ++at_;
      // Control goes back to Value, which takes no ']', so a trailing comma as in "[1,]" fails
      // with "no value".
      SkipSpace(true);
    }
  }

  bool Object(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::kObject;
    ++at_;
    SkipSpace(true);
    if (Peek() == '}') {
      ++at_;
      return true;
    }
    while (true) {
      if (Peek() != '"') return Fail("expected a key");
      std::string key;
      if (!String(key)) return false;
      SkipSpace(true);
      if (Peek() != ':') return Fail("expected :");
      ++at_;
      SkipSpace(true);
      // Members are appended without looking for an equal key, so duplicates are all kept in
      // written order.
      value.members.push_back({std::move(key), JsonValue{}});
      if (!Value(value.members.back().second, depth + 1)) return false;
      SkipSpace(true);
      if (Peek() == '}') {
        ++at_;
        return true;
      }
      if (Peek() != ',') return Fail("expected , or }");
      ++at_;
      SkipSpace(true);
    }
  }

  // Reads exactly four digits of either case into `unit`, high digit first; the end of the text
  // fails like any other non-digit.
  bool Hex4(std::uint32_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = Peek();
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        unit |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        unit |= c - 'A' + 10;
      } else {
        return Fail("bad \\u escape");
      }
      ++at_;
    }
    return true;
  }

  // Encodes one code point, in the shortest form. U+20AC takes the three-byte branch and gives E2
  // 82 AC. String refuses lone surrogates beforehand, so none arrives here.
  static void PutUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // One UTF-8 sequence of the raw text, checked as RFC 3629 says.
  bool Utf8(std::string& out) {
    const unsigned char lead = Peek();
    std::size_t size = 0;
    // The range of the second byte, narrowed below for four leads: E0 and F0 would otherwise admit
    // overlong forms, ED the surrogates, and F4 values above U+10FFFF. Later bytes use the full 80
    // to BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      size = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      size = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return Fail("invalid UTF-8");
    }
    if (text_.size() - at_ < size) return Fail("truncated UTF-8");
    for (std::size_t k = 1; k < size; ++k) {
      const auto c = static_cast<unsigned char>(text_[at_ + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
        return Fail("invalid UTF-8");
      }
    }
    out.append(text_.substr(at_, size));
    at_ += size;
    return true;
  }

  bool String(std::string& out) {
    ++at_;
    while (true) {
      if (AtEnd()) return Fail("unterminated string");
      const unsigned char c = Peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("raw control character in a string");
      if (c >= 0x80) {
        if (!Utf8(out)) return false;
        continue;
      }
      ++at_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // If the text ends after the backslash, `e` is 0 and falls to the default case, so the
      // cursor moved past the end is not used to read again.
      const unsigned char e = Peek();
      ++at_;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += static_cast<char>(e);
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!Hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail("lone surrogate");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return Fail("lone surrogate");
            at_ += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("lone surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(out, unit);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool spaced_ = false;
  std::string error_;
};

}  // namespace

// Searches in written order, so the first of several equal keys wins. The pointer is into this
// value and lasts only while `members` is unchanged.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

std::int64_t JsonValue::Integer(std::int64_t fallback) const {
  // Eighteen characters, a minus sign included, always fit in 64 bits, so strtoll cannot overflow.
  // Longer numbers give the fallback even where they would fit.
  if (kind != Kind::kNumber || text.empty() || text.size() > 18) {
    return fallback;
  }
  for (std::size_t k = text[0] == '-' ? 1 : 0; k < text.size(); ++k) {
    // A fraction or an exponent ends here, so "1e3" gives the fallback, not 1000.
    if (text[k] < '0' || text[k] > '9') return fallback;
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

JsonParse ParseJson(std::string_view text) { return Parser(text).Run(); }

bool DecodeHex(std::string_view hex, std::string& bytes) {
  // Odd lengths are refused before `bytes` is touched; a bad digit found later leaves the bytes
  // decoded so far in it.
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t k = 0; k < hex.size(); k += 2) {
    int byte = 0;
    for (std::size_t j = k; j < k + 2; ++j) {
      const char c = hex[j];
      byte <<= 4;
      if (c >= '0' && c <= '9') {
        byte |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        byte |= c - 'a' + 10;
      } else {
        return false;
      }
    }
    bytes += static_cast<char>(byte);
  }
  return true;
}

namespace {

// Where the reading of the tree is: a "dirs" array and the next item in it.
struct TreeFrame {
  // Points into the document being read, which must stay alive and unchanged during the walk.
  const JsonValue* dirs;
  std::size_t next;
  std::int32_t index;  // the directory whose "dirs" it is
};

// Checks one object and fills `dir` from it, handing back its "dirs" array for the caller to walk.
// `parent` and `level` are left to the caller.
bool ReadDir(const JsonValue& value, bool root, JsonDir& dir,
             const JsonValue*& dirs, std::string& error) {
  if (value.kind != JsonValue::Kind::kObject) {
    error = "a directory that is not an object";
    return false;
  }
  std::vector<std::string> keys;
  for (const auto& member : value.members) keys.push_back(member.first);
  const JsonValue* name = value.Find(root ? "root" : "name");
  const JsonValue* raw = value.Find("raw");
  const JsonValue* files = value.Find("files");
  dirs = value.Find("dirs");
  std::vector<std::string> expected = {root ? "root" : "name"};
  if (!root && raw != nullptr) expected.emplace_back("raw");
  expected.emplace_back("files");
  expected.emplace_back("dirs");
  // Comparing the whole key list refuses missing, extra, repeated and reordered members at once.
  // It also proves that `name`, `files` and `dirs` are not null, which the dereferences below rely
  // on. A "raw" in the root is never expected, so it fails here.
  if (keys != expected) {
    error = "members not in the document's order";
    return false;
  }
  // Integer() gives -1 for anything but a whole number, so the one test on `files` covers both a
  // wrong kind and a negative count.
  if (name->kind != JsonValue::Kind::kString ||
      (raw != nullptr && raw->kind != JsonValue::Kind::kString) ||
      dirs->kind != JsonValue::Kind::kArray || files->Integer() < 0) {
    error = "a member of the wrong kind";
    return false;
  }
  dir.shown = name->text;
  dir.raw = raw != nullptr;
  dir.name = name->text;
  if (raw != nullptr && !DecodeHex(raw->text, dir.name)) {
    error = "\"raw\" is not lowercase hex";
    return false;
  }
  dir.files = files->Integer();
  return true;
}

}  // namespace

bool ReadJsonTree(const JsonValue& document, std::vector<JsonDir>& dirs,
                  std::string& error) {
  dirs.clear();
  dirs.emplace_back();
  const JsonValue* children = nullptr;
  if (!ReadDir(document, true, dirs.back(), children, error)) return false;
  // Index 0 is the root, whose level 0 and parent -1 come from the defaults of JsonDir.
  std::vector<TreeFrame> stack = {{children, 0, 0}};
  while (!stack.empty()) {
    TreeFrame& frame = stack.back();
    if (frame.next == frame.dirs->items.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before the child is entered, so the walk resumes at the next sibling once
    // the child's frame is popped.
    const JsonValue& item = frame.dirs->items[frame.next++];
    JsonDir dir;
    dir.parent = frame.index;
    dir.level = dirs[frame.index].level + 1;
    if (!ReadDir(item, false, dir, children, error)) return false;
    dirs.push_back(std::move(dir));
    // Pushing the child now makes its subtree come before its siblings: a root holding A (with A1)
    // and B gives root, A, A1, B. The push may move the stack's storage, so `frame` must not be
    // used after it.
    stack.push_back({children, 0, static_cast<std::int32_t>(dirs.size() - 1)});
  }
  return true;
}
