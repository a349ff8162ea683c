// The printer's name cleaning on arbitrary bytes, in the form of output an
// arbitrary codeset name chooses, with the name and the output buffer in
// allocations of their exact size: no control character, invalid UTF-8 or
// bidirectional control survives where names are read as UTF-8, nothing
// grows, and the result equals the plain reference.
//
// Layout: one byte whose low four bits give the length of the codeset name
// that follows ("UTF-8", "ANSI_X3.4-1968", "" for the C locale, ...), then
// the name.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/posix/codeset_name.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/literal_reference.h"
#include "tree/character_sets.h"
#include "tree/clean_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return -1;
  const std::size_t codesetSize = data[0] & 0x0F;
  if (size < 1 + codesetSize) return -1;
  const std::string codeset(reinterpret_cast<const char*>(data) + 1,
                            codesetSize);
  const std::string text(reinterpret_cast<const char*>(data) + 1 + codesetSize,
                         size - 1 - codesetSize);
  const NameMode mode = CharacterSetGlyphs(CharsetOfCodeset(codeset)).names;
  const literal::Names names = literal::NamesOfCodeset(codeset);

  std::unique_ptr<char[]> name(new char[text.size()]);
  std::memcpy(name.get(), text.data(), text.size());
  std::unique_ptr<char[]> clean(new char[text.size()]);
  char* end = AppendCleanName(clean.get(), name.get(), text.size(), mode);
  FUZZ_CHECK(end >= clean.get() && end <= clean.get() + text.size(),
             "wrote %td bytes for %zu", end - clean.get(), text.size());

  const std::string out(clean.get(), end);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto c = static_cast<unsigned char>(out[k]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7F, "control byte at %zu", k);
    if (names == literal::Names::kIso8859) {
      FUZZ_CHECK(c < 0x80 || c > 0x9F, "C1 byte at %zu", k);
    }
  }
  if (names == literal::Names::kUtf8) {
    // Cleaning is done once: the result has nothing left to clean.
    FUZZ_CHECK(literal::CleanName(out, literal::Names::kUtf8) == out,
               "result not clean UTF-8");
  }
  FUZZ_CHECK(out == literal::CleanName(text, names),
             "differs from reference for codeset \"%s\"", codeset.c_str());
  FUZZ_CHECK(std::memcmp(name.get(), text.data(), text.size()) == 0,
             "the name itself changed");
  return 0;
}
