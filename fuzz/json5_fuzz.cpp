// Hand-written manifests read by the tolerant JSON reader: any text either fails or gives a value
// that the strict writer and reader carry unchanged (when it holds only what JSON can write), and
// no input nests the reader past its limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/json5.h"

namespace {
bool Finite(const velto::Value& value) {
  if (value.isDouble()) return std::isfinite(value.asDouble());
  if (value.isArray()) {
    for (const auto& item : value.asArray()) {
      if (!Finite(item)) return false;
    }
  }
  if (value.isObject()) {
    for (const auto& [key, item] : value.asObject()) {
      if (!Finite(item)) return false;
    }
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = velto::parseJSON5(text);
  if (!value || !Finite(*value)) return 0;
  std::string written = velto::JSONText(*value);
  auto again = velto::parseJSON(written);
  if (!again.ok() || !(*again == *value)) abort();
  return 0;
}
