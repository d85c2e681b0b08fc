// One cosmetic line and its selector's procedural translation: a valid split has a non-empty
// ASCII selector, and a translation is a JSON object with a "selector" whose plain part holds no
// procedural operator.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "webkit/webkit_user_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto parts = WebKitUserFilters::cosmeticParts(line)) {
    if (parts->valid) {
      FUZZ_CHECK(!parts->selector.empty());
      for (char c : parts->selector) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    }
  }
  if (auto json = WebKitUserFilters::proceduralJSON(line)) {
    auto parsed = velto::parseJSON(*json);
    FUZZ_CHECK(parsed.ok() && parsed->isObject() && json->front() == '{');
    const velto::Value* selector = parsed->find("selector");
    FUZZ_CHECK(selector && selector->isString() && !WebKitUserFilters::isProcedural(selector->asString()));
    FUZZ_CHECK(WebKitUserFilters::proceduralJSON(line) == json);
  }
  if (auto op = WebKitUserFilters::nextOperator(line)) FUZZ_CHECK(op->start < op->end && op->end <= size);
  return 0;
}
