// The forgiving base64 behind a plug-in's atob and btoa, over UTF-16 text made of the input's byte
// pairs: text btoa takes comes back from atob unchanged; text atob takes decodes to bytes whose
// encoding decodes to the same bytes; text with a unit above U+00FF is refused by btoa.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugin-host/plugin_base64.h"

namespace base64 = velto::pluginhost::PluginBase64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  std::u16string narrow(data, data + size);  // every unit a byte

  bool allBytes = true;
  for (char16_t unit : wide) allBytes = allBytes && unit <= 0xFF;
  auto encodedWide = base64::encode(wide);
  FUZZ_CHECK(encodedWide.has_value() == allBytes);

  auto encoded = base64::encode(narrow);
  FUZZ_CHECK(encoded);
  auto decoded = base64::decode(*encoded);
  FUZZ_CHECK(decoded && *decoded == narrow);

  for (const std::u16string* text : {&wide, &narrow}) {
    auto bytes = base64::decode(*text);
    if (!bytes) continue;
    for (char16_t unit : *bytes) FUZZ_CHECK(unit <= 0xFF);
    auto reencoded = base64::encode(*bytes);
    FUZZ_CHECK(reencoded);
    auto back = base64::decode(*reencoded);
    FUZZ_CHECK(back && *back == *bytes);
  }
  return 0;
}
