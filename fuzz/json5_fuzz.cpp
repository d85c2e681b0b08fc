// The tolerant (JSON5) reader of extension manifests: it reads every document the strict reader reads, to
// the same value; whatever it accepts and the strict writer can write reads back the same through
// both readers.
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "base/json5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto relaxed = velto::parseJSON5(text);
  if (auto strict = velto::parseJSON(text)) {
    FUZZ_CHECK(relaxed);
    FUZZ_CHECK(*relaxed == *strict);
  }
  if (!relaxed) return 0;
  std::string written = velto::JSONText(*relaxed);
  if (written == "null" && !relaxed->isNull()) return 0;  // NaN or Infinity somewhere: JSON can't hold it
  auto strictBack = velto::parseJSON(written);
  FUZZ_CHECK(strictBack && *strictBack == *relaxed);
  auto relaxedBack = velto::parseJSON5(written);
  FUZZ_CHECK(relaxedBack && *relaxedBack == *relaxed);
  return 0;
}
