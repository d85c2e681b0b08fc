// Hex: text it accepts is the encoding of its bytes in one case or the other, and the input read as
// bytes survives encoding and decoding in both cases.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::span<const uint8_t> bytes(data, size);
  if (auto decoded = velto::encoding::hexDecode(text)) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    FUZZ_CHECK(velto::encoding::hexEncode(*decoded) == lower);
  }
  for (bool upperCase : {false, true}) {
    auto back = velto::encoding::hexDecode(velto::encoding::hexEncode(bytes, upperCase));
    FUZZ_CHECK(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  }
  return 0;
}
