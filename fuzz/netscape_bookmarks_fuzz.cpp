// The native Netscape bookmarks reader through its exported function.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "import/core/velto_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto_import_bytes html{const_cast<uint8_t*>(data), size};
  velto_import_bytes out{nullptr, 0};
  velto_import_status status = velto_import_netscape_bookmarks(&html, &out);
  if (status < 0 || status > 4 || out.ptr == nullptr) std::abort();
  velto_import_buf_free(&out);
  return 0;
}
