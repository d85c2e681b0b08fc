// What a hidden storage page answers (a page's local storage, any JSON) and the write requests
// the UI sends, through the site storage's readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "webkit/webkit_site_data.h"
#include "webkit/webkit_site_storage.h"

namespace {
bool twoTexts(const velto::Value& pair) {
  return pair.isArray() && pair.asArray().size() == 2 && pair.asArray()[0].isString() && pair.asArray()[1].isString();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (auto origin = WebKitSiteData::origin(input)) {
    FUZZ_CHECK(origin->rfind("http://", 0) == 0 || origin->rfind("https://", 0) == 0);
    FUZZ_CHECK(WebKitSiteData::origin(*origin) == origin);
  }
  auto parsed = velto::parseJSON(input);
  if (!parsed.ok()) return 0;
  if (auto pairs = WebKitSiteStorage::pairsOf(*parsed)) {
    FUZZ_CHECK(parsed->isArray() && pairs->size() <= parsed->asArray().size());
    for (const auto& pair : *pairs) FUZZ_CHECK(twoTexts(pair));
  } else {
    FUZZ_CHECK(!parsed->isArray());
  }
  auto [set, remove] = WebKitSiteStorage::changesOf(*parsed);
  for (const auto& pair : set) FUZZ_CHECK(twoTexts(pair));
  for (const auto& key : remove) FUZZ_CHECK(key.isString());
  return 0;
}
