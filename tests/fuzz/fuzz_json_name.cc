// A name's member of the JSON document, on arbitrary bytes, written into an
// allocation of exactly the room it is given: the member parses as JSON
// (strictly: UTF-8 throughout, no raw control), holds no control character,
// C1 control or bidirectional control unescaped, and gives the name's bytes
// back, from the string itself for valid UTF-8 and from "raw" for any other.
//
// Layout: the name's bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tests/support/json_value.h"
#include "tree/json_writer.h"

namespace {

// True if `text` holds, unescaped, a byte below 20 hex, 7F, U+0080 to
// U+009F or a bidirectional control.
bool HoldsAControl(const std::string& text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c == 0x7F) return true;
    const auto next = [&](std::size_t j) {
      return k + j < text.size() ? static_cast<unsigned char>(text[k + j]) : 0;
    };
    if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return true;
    if (c == 0xE2 && next(1) == 0x80 && next(2) >= 0xAA && next(2) <= 0xAE) {
      return true;
    }
    if (c == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::size_t room = JsonNameRoom(4, size);
  std::unique_ptr<char[]> out(new char[room]);
  char* end = AppendJsonName(out.get(), "name", name.data(), size);
  FUZZ_CHECK(end > out.get() && end <= out.get() + room,
             "wrote %td bytes in a room of %zu", end - out.get(), room);
  const std::string member(out.get(), end);
  FUZZ_CHECK(!HoldsAControl(member), "a control left unescaped");

  const JsonParse parsed = ParseJson("{" + member + "}");
  FUZZ_CHECK(parsed.ok, "not JSON: %s", parsed.error.c_str());
  FUZZ_CHECK(!parsed.spaced, "whitespace in the member");
  const JsonValue* shown = parsed.value.Find("name");
  FUZZ_CHECK(shown != nullptr && shown->kind == JsonValue::Kind::kString,
             "no string \"name\"");
  FUZZ_CHECK(parsed.value.members.front().first == "name",
             "\"name\" not first");
  const JsonValue* raw = parsed.value.Find("raw");
  if (raw == nullptr) {
    // The parser took the decoded string as valid UTF-8, so the name was.
    FUZZ_CHECK(parsed.value.members.size() == 1, "members beside \"name\"");
    FUZZ_CHECK(shown->text == name, "valid UTF-8 not given back");
    return 0;
  }
  FUZZ_CHECK(parsed.value.members.size() == 2 &&
                 parsed.value.members.back().first == "raw",
             "\"raw\" not right after \"name\"");
  std::string bytes;
  FUZZ_CHECK(DecodeHex(raw->text, bytes), "\"raw\" not lowercase hex");
  FUZZ_CHECK(bytes == name, "\"raw\" does not give the name back");
  // A name that was valid UTF-8 would have come back whole: it was not.
  FUZZ_CHECK(shown->text != name, "\"raw\" for a valid name");
  FUZZ_CHECK(shown->text.find("\xEF\xBF\xBD") != std::string::npos,
             "an invalid name without U+FFFD");
  return 0;
}
