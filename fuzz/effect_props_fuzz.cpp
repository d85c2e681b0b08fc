// The effects' readers of outside input: a saved session's backdrop (JSON from the data folder,
// turned into a view before the UI runs) and the intro music's cues from the UI. Whatever the
// bytes, the early backdrop answers a view and the cues stay finite and small enough to size the
// music; palettes and halo rectangles from the same values never make an endless drawable.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "effects/early_backdrop.h"
#include "effects/intro_score.h"
#include "effects/power_up.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const velto::Value& value = *parsed;
  auto view = effects::EarlyBackdrop::make(value);
  FUZZ_CHECK(view);
  view->setFrameSize({64, 48});

  if (value.isObject()) {
    std::map<std::string, double> cues;
    for (const auto& [key, v] : value.asObject())
      if (v.isNumber()) cues[key] = v.asDouble();
    auto c = effects::IntroCues::from(cues);
    for (double t : {c.icon, c.letters, c.letterStep, c.tagline, c.exit, c.end})
      FUZZ_CHECK(std::isfinite(t) && t >= 0 && t <= 30);
    FUZZ_CHECK(c.letterCount <= 64);

    auto glow = effects::MetalSurface::make<effects::PowerUpView>();
    std::vector<std::string> palette;
    if (const auto* p = value.asObject().find("palette"); p && p->isArray())
      for (const auto& t : p->asArray())
        if (t.isString()) palette.push_back(t.asString());
    glow->setPalette(palette);
    FUZZ_CHECK(!glow->colors.empty());  // what doesn't parse keeps the palette
    glow->setFrameSize({32, 32});
    glow->drawFrame();
  }
  return 0;
}
