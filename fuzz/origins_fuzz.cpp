// Addresses and colour texts from pages and the UI: origins and hex colours are read from any
// text without crashing, and an origin, read again as a URL, gives itself.
#include <cstddef>
#include <cstdint>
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
    for (float c : colour->simd())
      if (c < 0 || c > 1) abort();
  }
  return 0;
}
