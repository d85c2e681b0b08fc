// The native Netscape bookmarks reader through its exported function.
#include <cstddef>
#include <cstdint>

#include "fuzz/import_core_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto_import_bytes html{const_cast<uint8_t*>(data), size};
  velto_fuzz::checkImportAnswer([&](velto_import_bytes* out) { return velto_import_netscape_bookmarks(&html, out); });
  return 0;
}
