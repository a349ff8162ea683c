// The printer's name cleaning on arbitrary bytes, with the name and the
// output buffer in allocations of their exact size: no control character
// survives, the length drops by one byte per UTF-8 C1 control, and the result
// equals the plain reference.
//
// Layout: one flags byte (bit 0 UTF-8), then the name; NULs are dropped.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tests/support/literal_reference.h"
#include "tree/tree_printer.h"

namespace {

bool IsC0OrDelete(unsigned char c) {
  return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
}

bool IsC1Pair(const char* p) {
  return static_cast<unsigned char>(p[0]) == 0xC2 &&
         static_cast<unsigned char>(p[1]) >= 0x80 &&
         static_cast<unsigned char>(p[1]) <= 0x9F;
}

// C2 80 to C2 9F pairs, read from the left as a decoder does.
std::size_t CountC1(const std::string& name) {
  std::size_t count = 0;
  for (std::size_t k = 0; k + 1 < name.size(); ++k) {
    if (IsC1Pair(name.c_str() + k)) {
      ++count;
      ++k;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return -1;
  const bool utf8 = (data[0] & 1) != 0;
  std::string text;
  for (std::size_t k = 1; k < size; ++k) {
    if (data[k] != 0) text += static_cast<char>(data[k]);
  }

  std::unique_ptr<char[]> name(new char[text.size() + 1]);
  std::memcpy(name.get(), text.c_str(), text.size() + 1);
  std::unique_ptr<char[]> clean(new char[text.size() + 1]);
  const char* result = CleanName(name.get(), utf8, clean.get());
  FUZZ_CHECK(result == name.get() || result == clean.get(), "foreign pointer");

  const std::string out(result);
  const std::size_t removed = utf8 ? CountC1(text) : 0;
  FUZZ_CHECK(out.size() == text.size() - removed, "length %zu of %zu",
             out.size(), text.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    FUZZ_CHECK(!IsC0OrDelete(static_cast<unsigned char>(out[k])),
               "control byte at %zu", k);
    FUZZ_CHECK(!(utf8 && IsC1Pair(out.c_str() + k)), "C1 control at %zu", k);
  }
  FUZZ_CHECK(out == literal::CleanName(text, utf8), "differs from reference");
  FUZZ_CHECK(std::memcmp(name.get(), text.c_str(), text.size() + 1) == 0,
             "the name itself changed");
  return 0;
}
