// Strict base64 in both alphabets: text it accepts is exactly what the encoder writes for the bytes
// it stands for (one spelling per byte string), and the input read as bytes survives encoding and
// decoding.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/encoding.h"
#include "fuzz/fuzz_check.h"

using velto::encoding::Base64Alphabet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::span<const uint8_t> bytes(data, size);
  for (Base64Alphabet alphabet : {Base64Alphabet::Standard, Base64Alphabet::URLSafe}) {
    if (auto decoded = velto::encoding::base64Decode(text, alphabet)) {
      FUZZ_CHECK(velto::encoding::base64Encode(*decoded, alphabet) == text);
    }
    if (alphabet == Base64Alphabet::URLSafe) {
      if (auto decoded = velto::encoding::base64Decode(text, alphabet, false)) {
        bool padded = text.find('=') != std::string_view::npos;
        FUZZ_CHECK(velto::encoding::base64Encode(*decoded, alphabet, padded) == text);
      }
    }
    for (bool padding : {true, false}) {
      std::string encoded = velto::encoding::base64Encode(bytes, alphabet, padding);
      auto back = velto::encoding::base64Decode(encoded, alphabet, padding);
      FUZZ_CHECK(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
    }
  }
  return 0;
}
