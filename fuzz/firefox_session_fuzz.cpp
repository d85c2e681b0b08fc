// The mozLz4 container and the session-store JSON inside it. The container either unpacks to
// exactly its declared size or fails with an ImportError; the JSON gives tabs with addresses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "import/firefox/firefox_session.h"
#include "import/import_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  auto tabs = [](const std::vector<uint8_t>& json) {
    try {
      velto_import::OpenTabs open = velto_import::Firefox::session(json);
      for (const auto& tab : open.tabs) FUZZ_CHECK(!tab.url.empty());
    } catch (const velto_import::ImportError&) {
    }
  };
  try {
    std::vector<uint8_t> json = velto_import::Firefox::decompressMozLz4(bytes);
    uint32_t declared;
    std::memcpy(&declared, data + 8, 4);  // little-endian machines only, as the fuzzers run
    FUZZ_CHECK(json.size() == declared);
    tabs(json);
  } catch (const velto_import::ImportError&) {
  }
  tabs(bytes);
  return 0;
}
