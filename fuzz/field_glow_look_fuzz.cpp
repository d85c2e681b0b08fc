// The field glow's look from the UI's "look" prop: whatever the JSON, the look reads, its plates
// have as many stops as colours, and the layers repaint and picture it without reaching past
// their buffers.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "effects/field_glow_layers.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  effects::FieldGlowLook look = effects::FieldGlowLook::fromValue(*parsed);
  auto plates = effects::FieldGlowGeometry::plates(look, 120, 12);
  for (const auto* p : {&plates.tail, &plates.cap, &plates.comet}) {
    FUZZ_CHECK(p->colors.size() == p->stops.size());
    FUZZ_CHECK(p->fade.size() == p->fadeStops.size());
    for (const auto& c : p->colors) FUZZ_CHECK(c.alpha >= 0 && c.alpha <= 1 && c.red >= 0 && c.red <= 1);
  }
  auto layers = std::make_shared<effects::FieldGlowLayers>();
  layers->animates = [] { return false; };
  layers->setLook(look);
  layers->setRadius(parsed->isObject() && (*parsed)["radius"].isNumber() ? (*parsed)["radius"].asDouble() : 4);
  layers->resize({24, 6}, false);
  effects::FieldGlowModel model;
  layers->run(model.show(), model);
  layers->run(model.setProgress(0.5, false), model);
  auto image = layers->picture(0, 1);
  FUZZ_CHECK(image && image->width() == 24 && image->height() == 6);
  return 0;
}
