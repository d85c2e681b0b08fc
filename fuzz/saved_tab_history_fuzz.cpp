// Saved tab history files as a disk could hold them: whatever the reader accepts is a version-1
// object with a non-empty navigation state, and a text it accepts reads the same again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "host/page_view/saved_tab_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto saved = velto_saved_history::Parse(text);
  if (!saved) return 0;
  FUZZ_CHECK(!saved->state.empty());
  auto parsed = velto::parseJSON(text);
  FUZZ_CHECK(parsed && parsed->isObject());
  FUZZ_CHECK((*parsed)["version"].isNumber() && (*parsed)["version"].asDouble() == 1);
  auto again = velto_saved_history::Parse(text);
  FUZZ_CHECK(again && again->state == saved->state && again->url == saved->url &&
             again->virtualUrl == saved->virtualUrl && again->generation == saved->generation);
  return 0;
}
