// The printer's name cleaning on arbitrary bytes, with the name and the
// output buffer in allocations of their exact size: no control character,
// invalid UTF-8 or bidirectional control survives, nothing grows, and the
// result equals the plain reference.
//
// Layout: one flags byte (its value modulo 3 picks raw, UTF-8 or ISO-8859),
// then the name.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tests/support/literal_reference.h"
#include "tree/clean_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return -1;
  const NameMode modes[] = {NameMode::kRaw, NameMode::kUtf8,
                            NameMode::kIso8859};
  const literal::Names names[] = {literal::Names::kRaw, literal::Names::kUtf8,
                                  literal::Names::kIso8859};
  const int pick = data[0] % 3;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::unique_ptr<char[]> name(new char[text.size()]);
  std::memcpy(name.get(), text.data(), text.size());
  std::unique_ptr<char[]> clean(new char[text.size()]);
  char* end = AppendCleanName(clean.get(), name.get(), text.size(), modes[pick]);
  FUZZ_CHECK(end >= clean.get() && end <= clean.get() + text.size(),
             "wrote %td bytes for %zu", end - clean.get(), text.size());

  const std::string out(clean.get(), end);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto c = static_cast<unsigned char>(out[k]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7F, "control byte at %zu", k);
    if (modes[pick] == NameMode::kIso8859) {
      FUZZ_CHECK(c < 0x80 || c > 0x9F, "C1 byte at %zu", k);
    }
  }
  if (modes[pick] == NameMode::kUtf8) {
    // Cleaning is done once: the result has nothing left to clean.
    FUZZ_CHECK(literal::CleanName(out, literal::Names::kUtf8) == out,
               "result not clean UTF-8");
  }
  FUZZ_CHECK(out == literal::CleanName(text, names[pick]),
             "differs from reference");
  FUZZ_CHECK(std::memcmp(name.get(), text.data(), text.size()) == 0,
             "the name itself changed");
  return 0;
}
