// The strict JSON reader: whatever it accepts, the writer writes, and reading that text gives the
// same value and the same text again (sorted or not); the "object or list" top level accepts exactly
// the documents whose value is an object or a list.
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velto::parseJSON(text);
  auto topOnly = velto::parseJSON(text, velto::JSONTop::ObjectOrArray);
  if (!parsed) {
    FUZZ_CHECK(!topOnly);
    return 0;
  }
  const velto::Value& value = *parsed;
  FUZZ_CHECK(topOnly.ok() == (value.isObject() || value.isArray()));
  if (topOnly) FUZZ_CHECK(*topOnly == value);

  for (bool sorted : {false, true}) {
    std::string written = velto::JSONText(value, {.sortedKeys = sorted});
    auto reread = velto::parseJSON(written);
    FUZZ_CHECK(reread);
    FUZZ_CHECK(*reread == value);
    FUZZ_CHECK(velto::JSONText(*reread, {.sortedKeys = sorted}) == written);
  }
  auto pretty = velto::parseJSON(velto::JSONText(value, {.pretty = true}));
  FUZZ_CHECK(pretty && *pretty == value);
  return 0;
}
