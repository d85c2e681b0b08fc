// What the sync core's fuzz targets share: calling a core function into a fresh output record and
// reading a failure detail, which is always a compact JSON object with a "code" text.
#pragma once

#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "sync/core/velto_core.h"

namespace velto_fuzz {

struct CoreOutput {
  velto_buf buffer{nullptr, 0};
  CoreOutput() = default;
  CoreOutput(const CoreOutput&) = delete;
  CoreOutput& operator=(const CoreOutput&) = delete;
  ~CoreOutput() { velto_buf_free(&buffer); }
  std::string text() const { return std::string(reinterpret_cast<const char*>(buffer.ptr), buffer.len); }
};

inline void checkFailureDetail(const CoreOutput& output) {
  auto detail = velto::parseJSON(output.text());
  FUZZ_CHECK(detail && detail->isObject());
  const velto::Value* code = detail->find("code");
  FUZZ_CHECK(code && code->isString());
}

// A call that finds its output record already filled refuses and leaves the record alone.
template <typename Call>
void checkRefusesFilledOutput(Call call) {
  uint8_t sentinel = 0x5A;
  velto_buf filled{&sentinel, 1};
  FUZZ_CHECK(call(&filled) == VELTO_OUTPUT_NOT_EMPTY);
  FUZZ_CHECK(filled.ptr == &sentinel && filled.len == 1 && sentinel == 0x5A);
}

}  // namespace velto_fuzz
