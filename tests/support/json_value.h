// A strict JSON parser for checking what the program writes: one document,
// strings decoded to their bytes, objects with their members in the order
// written. Anything RFC 8259 refuses is refused, and so is a string that is
// not valid UTF-8 or holds a lone surrogate escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's bytes, decoded; a number as written
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  // The member named `key`, or null.
  const JsonValue* Find(std::string_view key) const;
  // A number written as a whole number that fits, else `fallback`.
  std::int64_t Integer(std::int64_t fallback = -1) const;
};

struct JsonMember {
  std::string first;  // the key
  JsonValue second;
};

struct JsonParse {
  bool ok = false;
  std::string error;         // where and why, when not ok
  bool spaced = false;       // whitespace was found between tokens
  std::size_t trailing = 0;  // whitespace bytes after the document
  JsonValue value;
};

JsonParse ParseJson(std::string_view text);

// The bytes written as lowercase hex digits, or false on any other text.
bool DecodeHex(std::string_view hex, std::string& bytes);

// One directory of the program's JSON document, in the document's order.
struct JsonDir {
  std::string name;   // the name's bytes: "raw" decoded when given
  std::string shown;  // the string "name" (or "root") decoded
  bool raw = false;   // the member "raw" was there
  std::int32_t level = 0;
  std::int32_t parent = -1;
  std::int64_t files = -1;
};

// Reads the tree of `document`, checking its shape: the root's members
// exactly "root", "files", "dirs", every other's "name", "raw" (only when
// given), "files", "dirs", in that order, counts whole numbers and "raw"
// lowercase hex. False with the reason when the shape is not that.
bool ReadJsonTree(const JsonValue& document, std::vector<JsonDir>& dirs,
                  std::string& error);
