// Chromium session files: plain and sealed command logs replayed into open tabs. Whatever the
// bytes, the reader answers tabs or an ImportError, and every tab it answers has an address.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "import/chromium/chromium_crypto.h"
#include "import/chromium/chromium_sessions.h"
#include "import/import_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const velto::SecretBytes key = velto_import::ChromiumCrypto::deriveLinuxKey("peanuts", nullptr);
  std::vector<uint8_t> bytes(data, data + size);
  for (const velto::SecretBytes* k : {static_cast<const velto::SecretBytes*>(nullptr), &key}) {
    try {
      velto_import::OpenTabs open = velto_import::ChromiumSessions::parse(bytes, k);
      for (const auto& tab : open.tabs) FUZZ_CHECK(!tab.url.empty());
    } catch (const velto_import::ImportError&) {
    }
  }
  return 0;
}
