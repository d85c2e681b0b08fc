// The UI's border props as the framework reads them: any JSON object of props and a frame given
// to a UI view, which then displays its layer and is drawn. Whatever the values, refused ones
// change nothing, widths and radii stay finite and at least 0, radii fit the bounds, and the
// layer's contents are never a bitmap beyond the drawing limits.
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "platform/appkit/image.h"
#include "platform/appkit/layer_render.h"
#include "platform/modules/react_view.h"

namespace {

bool sane(double v) { return std::isfinite(v) && v >= 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed || !parsed->isObject()) return 0;
  const velto::Value::Object& props = parsed->asObject();
  auto view = std::make_shared<modules::ReactView>();
  double width = 64, height = 48;
  if (const auto* w = props.find("width"); w && w->isNumber() && sane(w->asDouble())) width = std::fmin(w->asDouble(), 4096);
  if (const auto* h = props.find("height"); h && h->isNumber() && sane(h->asDouble())) height = std::fmin(h->asDouble(), 4096);
  view->setFrame(appkit::NSRect::make(0, 0, width, height));
  for (const auto& [key, value] : props) {
    if (!modules::ReactView::isBorderProp(key)) continue;
    appkit::NSEdgeInsets before = view->borderInsets();
    if (!view->setBorderProp(key, value)) FUZZ_CHECK(view->borderInsets() == before);
  }
  if (const auto* bg = props.find("backgroundColor"))
    if (auto color = modules::Color::parse(*bg)) view->setBackgroundColor(color);
  if (const auto* o = props.find("overflow"); o && o->isString()) view->setClipsToBounds(o->asString() == "hidden");

  appkit::NSEdgeInsets in = view->borderInsets();
  FUZZ_CHECK(sane(in.top) && sane(in.left) && sane(in.bottom) && sane(in.right));
  modules::CornerRadii r = view->cornerRadii();
  FUZZ_CHECK(sane(r.topLeft) && sane(r.topRight) && sane(r.bottomLeft) && sane(r.bottomRight));
  FUZZ_CHECK(r.topLeft + r.topRight <= width * (1 + 1e-9) + 1e-9);
  FUZZ_CHECK(r.topLeft + r.bottomLeft <= height * (1 + 1e-9) + 1e-9);

  auto layer = view->layer();
  if (!layer) return 0;
  layer->display();
  if (auto bitmap = std::dynamic_pointer_cast<appkit::CGImage>(layer->contents))
    FUZZ_CHECK(bitmap->width() <= 16384 && bitmap->height() <= 16384);
  std::vector<uint8_t> pixels(32 * 24 * 4, 0);
  appkit::CGDrawContext context(pixels.data(), 32, 24, 32 * 4);
  context.scale(32 / width, 24 / height);
  appkit::renderLayer(*layer, context);
  return 0;
}
