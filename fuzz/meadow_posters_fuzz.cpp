// The scene bundle's poster list and the page's message bodies: whatever the bytes, the list
// decodes whole or not at all, the poster chosen for any view shape is one of the list's, of the
// wanted kind, and a body read as a message names a text state and a tone of text.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "effects/meadow.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto posters = effects::MeadowPoster::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (double aspect : {0.0, 0.5, 1.6, 3.0, double(INFINITY), double(NAN)})
    for (bool reduce : {false, true}) {
      auto chosen = effects::MeadowPoster::nearest(posters, aspect, reduce);
      if (!chosen) continue;
      FUZZ_CHECK(chosen->state == (reduce ? "morning" : "dawn"));
      bool listed = false;
      for (const auto& p : posters) listed = listed || (p.state == chosen->state && p.file == chosen->file);
      FUZZ_CHECK(listed);
    }
  if (auto body = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size))) {
    auto state = effects::MeadowMessages::stateOf(*body);
    FUZZ_CHECK(!state || ((*body)["state"].isString() && (*body)["state"].asString() == *state));
    if (auto tone = effects::MeadowView::tonePayload(*body)) {
      FUZZ_CHECK((*tone)["tone"].isString());
      FUZZ_CHECK((*tone)["halo"].isNull() || (*tone)["halo"].isNumber());
    }
  }
  return 0;
}
