// The native Chromium bookmark reader through its exported function: the input split into the
// "Bookmarks" and "AccountBookmarks" files at the first NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "import/core/velto_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t first = split ? static_cast<size_t>(split - data) : size;
  velto_import_bytes bookmarks{const_cast<uint8_t*>(data), first};
  velto_import_bytes account{const_cast<uint8_t*>(split ? split + 1 : data), split ? size - first - 1 : 0};
  velto_import_bytes out{nullptr, 0};
  velto_import_status status = velto_import_chromium_bookmarks(&bookmarks, split ? &account : nullptr, &out);
  if (status < 0 || status > 4 || (out.ptr == nullptr) != (out.len == 0)) std::abort();
  velto_import_buf_free(&out);
  return 0;
}
