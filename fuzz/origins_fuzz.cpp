// Addresses and colour texts from pages and the UI: origins and hex colours are read from any
// text without crashing; an origin, read again as a URL, gives itself; a colour written back as
// hex reads the same.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pages/origins.h"
#include "pages/rgba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto origin = pages::Origins::of(text)) {
    auto again = pages::Origins::of(*origin);
    if (!again || *again != *origin) abort();
  }
  (void)pages::Origins::host(text);
  if (auto colour = pages::RGBA::fromHex(text)) {
    // Each component is a byte over 255: written back as eight hex digits it reads the same.
    std::string hex = "#";
    for (float c : colour->simd()) {
      if (c < 0 || c > 1) abort();
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(std::lround(c * 255.0f)));
      hex += digits;
    }
    auto again = pages::RGBA::fromHex(hex);
    if (!again || again->simd() != colour->simd()) abort();
  }
  return 0;
}
