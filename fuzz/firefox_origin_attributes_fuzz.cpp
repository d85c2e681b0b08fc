// Origin-attribute suffixes of Firefox cookies: a partition, when one is kept, always names an
// http or https site with a lower-case host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "import/firefox/firefox_cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto [isolated, partition] = velto_import::Firefox::originAttributes(text);
  if (partition) {
    const std::string& site = partition->topLevelSite;
    FUZZ_CHECK(site.starts_with("http://") || site.starts_with("https://"));
    FUZZ_CHECK(site.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ ") == std::string::npos);
  }
  return 0;
}
