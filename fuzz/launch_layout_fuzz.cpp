// "launch-layout.json" as the early window reads it: the version check and the table of layouts,
// then the inset readers over every layout's "page" and "card": what they accept is what was
// given, and what they refuse changes nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/launch_layouts.h"
#include "host/saved_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document = VeltoSavedDocument::parse(std::string(reinterpret_cast<const char*>(data), size), 5, 5);
  if (!document) return 0;
  const velto::Value* windows = document->find("windows");
  if (!windows || !windows->isObject()) return 0;
  velto_early_window::Insets4 insets{};
  for (const auto& [id, layout] : windows->asObject()) {
    if (!layout.isObject()) continue;
    for (const char* key : {"page", "card"}) {
      // Accepted insets are the four finite, non-negative numbers given; refused ones leave the
      // earlier insets as they were.
      const velto_early_window::Insets4 before = insets;
      const velto::Value& given = layout[key];
      if (velto_early_window::ReadInsets(given, insets)) {
        for (size_t i = 0; i < 4; ++i) {
          FUZZ_CHECK(std::isfinite(insets[i]) && insets[i] >= 0);
          FUZZ_CHECK(insets[i] == given.asArray()[i].asDouble());
        }
      } else {
        FUZZ_CHECK(insets == before);
      }
    }
  }
  return 0;
}
