/*
 * Shows a theme in the picker as a layer-backed view that stacks the gradient, the colour-wheel
 * pad and the grain, with the grain added last. Its runtime class makes hit testing skip the view
 * and lays the layers out again after each frame-size change. Props either go straight to the
 * layers or pass through setPadLightness and setAngle, which ignore a value equal to the current
 * one.
 */
#include "effects/theme_swatch.h"

#include "effects/oklab.h"

#include <algorithm>
#include <cmath>

#include "platform/modules/module_definition.h"

namespace effects {
namespace {

ThemeSwatchView& swatch(runtime::Object& o) { return dynamic_cast<ThemeSwatchView&>(o); }

// Scales 0…1 to a byte with rounding and clamps values out of range: 0.5 gives 128.
uint8_t byte(double v) { return static_cast<uint8_t>(std::clamp(std::round(v * 255), 0.0, 255.0)); }

}  // namespace

runtime::Class& ThemeSwatchView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoThemeSwatchView", &modules::ReactView::runtimeClass());
    // Returns no view, so hits never land on the swatch.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      // The inherited size change runs first, so bounds() is current when the layers are laid out.
      runtime::callInherited(c, appkit::sel::setFrameSize, o, size);
      swatch(o).layoutLayers();
    });
    return c;
  }();
  return cls;
}

ThemeSwatchView::ThemeSwatchView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()),
      modules::View(std::move(context)),
      themeLayer(ArcGradientLayer::make()),
      pad(std::make_shared<appkit::CALayer>()),
      grain(std::make_shared<GrainLayer>()) {
  setWantsLayer(true);
  layer()->addSublayer(themeLayer);
  layer()->addSublayer(pad);
  layer()->addSublayer(grain);
  pad->contentsGravity = "resize";
  pad->hidden = true;
  grain->opacity = 0;
}

void ThemeSwatchView::layoutLayers() {
  appkit::NSRect b{{0, 0}, bounds().size};
  for (const auto& l : std::initializer_list<std::shared_ptr<appkit::CALayer>>{themeLayer, pad, grain}) {
    l->frame = b;
    l->bounds = b;
  }
  // The gradient's y direction follows the view's flipped state, read again at each layout.
  themeLayer->flipped = isFlipped();
  themeLayer->layoutSublayers();
}

void ThemeSwatchView::setPadLightness(double lightness) {
  if (lightness == padLightness) return;
  padLightness = lightness;
  // padLightness starts at −1, so a first negative value changes nothing. Any negative value hides
  // the pad and releases its image.
  pad->contents = lightness >= 0 ? padImage(lightness, 192) : nullptr;
  pad->hidden = lightness < 0;
}

void ThemeSwatchView::setAngle(double degrees) {
  if (degrees == themeLayer->angle) return;
  themeLayer->angle = degrees;
  themeLayer->layoutSublayers();
}

appkit::CGImageRef ThemeSwatchView::padImage(double L, int N) {
  // Sides outside 1…4096 give no image.
  if (N <= 0 || N > 4096) return nullptr;
  std::vector<uint8_t> px(size_t(N) * N * 4, 255);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double x = (j + 0.5) / N - 0.5, y = (i + 0.5) / N - 0.5;
      double hue = std::atan2(y, x) / (2 * M_PI);
      if (hue < 0) hue += 1;
      // Saturation is twice the distance from the centre, capped at 1, so everything from the
      // inscribed circle's rim out to the corners is fully saturated. Hue is the angle, wrapped
      // into [0, 1).
      double S = std::min(2 * std::sqrt(x * x + y * y), 1.0);
      auto [r, g, b] = rgbOfHSL(hue, S, L);
      uint8_t* d = &px[(size_t(i) * N + j) * 4];
      d[0] = byte(r);
      d[1] = byte(g);
      d[2] = byte(b);
    }
  return appkit::CGImage::fromStraightRGBA(N, N, px.data());
}

modules::ModuleDefinition ThemeSwatchModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoThemeSwatch");
  using V = ThemeSwatchView;
  d.view<V>([](modules::ViewBuilder<V>& v) {
    // grain is clamped to 0…1 and used as the grain layer's opacity.
    v.prop("colors", [](V& view, std::vector<double> n) { view.themeLayer->setColors(ThemeGradient::parse(n)); })
        .prop("grain", [](V& view, double g) { view.grain->opacity = std::clamp(g, 0.0, 1.0); })
        .prop("texture", [](V& view, std::string t) { view.grain->setTexture(t); })
        .prop("padLightness", [](V& view, double l) { view.setPadLightness(l); })
        .prop("angle", [](V& view, double a) { view.setAngle(a); });
  });
  return d;
}

}  // namespace effects
