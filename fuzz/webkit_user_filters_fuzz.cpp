// The user's filter text (network rules, hosts-file lines, and the cosmetic lines among them):
// every line is a comment, taken or refused; each rule is one JSON object; the parse is the same
// twice and its cached form reads back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "webkit/webkit_user_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto filters = WebKitUserFilters::parse(text);
  FUZZ_CHECK(filters.accepted >= 0 && filters.rejected >= 0);
  FUZZ_CHECK(static_cast<size_t>(filters.accepted + filters.rejected) <= size);
  FUZZ_CHECK(filters.digest == WebKitUserFilters::digestOf(text));
  for (const auto& rule : filters.network) {
    auto parsed = velto::parseJSON(rule.json);
    FUZZ_CHECK(parsed.ok() && parsed->isObject());
    FUZZ_CHECK(rule.priority == 10 || rule.priority == 30 || rule.priority == 40);
    FUZZ_CHECK(rule.exception == (rule.priority == 30));
  }
  for (const auto* map : {&filters.hide, &filters.unhide})
    for (const auto& [key, selectors] : *map) FUZZ_CHECK(!key.empty() && !selectors.empty());
  for (const auto& [key, selectors] : filters.hide)
    for (const auto& selector : selectors)
      FUZZ_CHECK(selector.front() == '{' ? velto::parseJSON(selector).ok() : selector.find_first_of("{}") == std::string::npos);
  FUZZ_CHECK(WebKitUserFilters::parse(text) == filters);
  auto back = WebKitUserFilters::fromJSON(*velto::parseJSON(velto::JSONText(filters.toJSON())));
  FUZZ_CHECK(back && *back == filters);
  return 0;
}
