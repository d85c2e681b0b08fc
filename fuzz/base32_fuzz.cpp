// Base32 (RFC 4648 alphabet, either case, padding optional): text it accepts decodes to bytes whose
// encoding reads back to the same bytes, and the input read as bytes survives encoding and decoding
// in both cases, with and without padding.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/encoding.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::span<const uint8_t> bytes(data, size);
  if (auto decoded = velto::encoding::base32Decode(text)) {
    auto again = velto::encoding::base32Decode(velto::encoding::base32Encode(*decoded));
    FUZZ_CHECK(again && *again == *decoded);
  }
  for (bool lowerCase : {false, true}) {
    for (bool padding : {true, false}) {
      std::string encoded = velto::encoding::base32Encode(bytes, lowerCase, padding);
      FUZZ_CHECK(encoded.size() % 8 == 0 || !padding);
      auto back = velto::encoding::base32Decode(encoded);
      FUZZ_CHECK(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
    }
  }
  return 0;
}
