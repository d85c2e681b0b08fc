// Safari's binary cookie file: any input gives cookies or the one damaged-file error, never a
// read outside the bytes; every cookie has a domain, a path and a name or a value, and none has
// expired.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "import/import_result.h"
#include "import/safari/safari_cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr double now = 1.7e12;
  velto_import::Cancellation cancellation;
  try {
    auto cookies = velto_import::SafariCookies::parse(std::span(data, size), now, cancellation);
    for (const auto& c : cookies) {
      FUZZ_CHECK(!c.domain.empty() && !c.path.empty());
      FUZZ_CHECK(!c.name.empty() || (c.value && c.value->size() > 0));
      FUZZ_CHECK(!c.expires || *c.expires >= now);
      FUZZ_CHECK(c.value && c.value->size() <= size);
    }
  } catch (const velto_import::ImportError& e) {
    FUZZ_CHECK(e.description() == "Safari's cookie file is damaged");
  }
  return 0;
}
