// The native Chromium bookmark reader through its exported function: the input split into the
// "Bookmarks" and "AccountBookmarks" files at the first NUL byte (no NUL: no account file).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/import_core_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t first = split ? static_cast<size_t>(split - data) : size;
  // A present empty file still needs a pointer that isn't null.
  static uint8_t empty = 0;
  velto_import_bytes bookmarks{first ? const_cast<uint8_t*>(data) : &empty, first};
  velto_import_bytes account{split ? const_cast<uint8_t*>(split + 1) : &empty, split ? size - first - 1 : 0};
  velto_fuzz::checkImportAnswer([&](velto_import_bytes* out) {
    return velto_import_chromium_bookmarks(&bookmarks, split ? &account : nullptr, out);
  });
  return 0;
}
