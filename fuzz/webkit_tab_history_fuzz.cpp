// A tab history file's bytes as a disk could hold them, read with and without a clear's epoch. A
// record that is read back writes again (under the epoch it survived) and reads back the same; one
// read under a clear's epoch carries that epoch; nothing is read from a deleted profile's files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "webkit/webkit_tab_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string epoch = "6A4F0C1E-2B7D-4E59-9C3A-5D8F1B2E7A40";
  FUZZ_CHECK(!WebKitTabHistory::read(bytes, std::nullopt, true));
  for (const std::optional<std::string>& cleared : {std::optional<std::string>(), std::optional<std::string>(epoch)}) {
    auto saved = WebKitTabHistory::read(bytes, cleared, false);
    if (!saved) continue;
    std::string again = WebKitTabHistory::record(saved->url, saved->state, cleared);
    auto back = WebKitTabHistory::read(again, cleared, false);
    FUZZ_CHECK(back && back->url == saved->url && back->state == saved->state);
    FUZZ_CHECK(WebKitTabHistory::samePage(saved->url, saved->url));
  }
  return 0;
}
