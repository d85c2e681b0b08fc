// Bytes of unknown origin read as UTF-8: the validator, the lenient copy and the walkers agree
// on every input, and what the lenient copy gives back is always valid.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool valid = velto::utf8::isValid(text);
  std::string repaired = velto::utf8::lenient(text);
  FUZZ_CHECK(velto::utf8::isValid(repaired));
  FUZZ_CHECK(valid == (repaired == text));
  FUZZ_CHECK(velto::utf8::isValid(velto::utf8::fromLatin1(text)));
  // Forwards and backwards the walkers step over the same code points.
  size_t steps = 0, back = 0;
  bool allWellFormed = true;
  for (size_t i = 0; i < text.size(); ++steps) {
    auto point = velto::utf8::codePointAt(text, i);
    FUZZ_CHECK(point.length >= 1 && point.length <= 4 && i + point.length <= text.size());
    allWellFormed = allWellFormed && velto::utf8::sequenceAt(text, i).has_value();
    i += point.length;
  }
  FUZZ_CHECK(allWellFormed == valid);
  if (valid) {
    for (size_t end = text.size(); end > 0; ++back) {
      size_t start = velto::utf8::codePointStart(text, end);
      FUZZ_CHECK(start < end && velto::utf8::codePointAt(text, start).length == end - start);
      end = start;
    }
    FUZZ_CHECK(back == steps);
  }
  return 0;
}
