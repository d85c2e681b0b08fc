/*
 * Builds the vibrant backdrop as a behind-window blur with a layer-backed overlay above it, which
 * stacks a base wash, a tint gradient, a theme gradient and a grain layer. A runtime class hooks
 * frame-size changes, to relay the stack out, and moves to a window, to track window activity. The
 * state kept in the view is the tint, the optional theme and the process-wide `holdsKeyLook`.
 * `setTint` and `setCustom` push changes through `updateState`, `updateAppearance` and
 * `updateTint`, and `updateTint` ends in `updateGrain`. Notifications of activity changes refresh
 * the blur state and the grain.
 */
#include "effects/window_treatment.h"

#include "effects/oklab.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"

namespace effects {
namespace {

// Throws `std::bad_cast` if the object is not a `WindowTreatmentView`.
WindowTreatmentView& treatment(runtime::Object& o) { return dynamic_cast<WindowTreatmentView&>(o); }

}  // namespace

bool WindowTreatmentView::holdsKeyLook = false;

runtime::Class& WindowTreatmentView::runtimeClass() {
  // The class is defined once, on first use, and each override calls the inherited implementation
  // through the captured class first.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoWindowTreatmentView", &appkit::NSView::runtimeClass());
    // Hit testing answers an empty view reference for every point.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      runtime::callInherited(c, appkit::sel::setFrameSize, o, size);
      treatment(o).layoutNow();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      runtime::callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      WindowTreatmentView& v = treatment(o);
      // The activity watcher is created only once and holds a weak pointer, so it refreshes the
      // grain only while the view still lives. It is reattached on every move to a window.
      if (!v.activity_) {
        std::weak_ptr<runtime::Object> weak = v.weak_from_this();
        v.activity_ = std::make_unique<WindowActivity>([weak] {
          if (auto self = std::dynamic_pointer_cast<WindowTreatmentView>(weak.lock())) self->updateGrain();
        });
      }
      v.activity_->attach(v.window());
      v.updateAppearance();
      v.updateGrain();
    });
    return c;
  }();
  return cls;
}

// `setUp` calls `weak_from_this`, which needs a `shared_ptr` owner, so it runs here after
// construction rather than in the constructor.
std::shared_ptr<WindowTreatmentView> WindowTreatmentView::make(appkit::NSRect frame) {
  auto view = std::make_shared<WindowTreatmentView>();
  view->setUp();
  view->setFrame(frame);
  return view;
}

WindowTreatmentView::WindowTreatmentView()
    : appkit::NSView(runtimeClass()),
      blur(appkit::NSVisualEffectView::make()),
      overlay(appkit::NSView::make()),
      baseTint(std::make_shared<appkit::CALayer>()),
      gradient(std::make_shared<appkit::CAGradientLayer>()),
      themeLayer(ArcGradientLayer::make()),
      grain(std::make_shared<GrainLayer>()) {}

void WindowTreatmentView::setUp() {
  blur->blendingMode = 0;
  blur->autoresizingMask = 2 | 16;
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  // The token is kept so the destructor can remove this observer.
  stateToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
      WindowActivity::kChanged, nullptr, [weak](const foundation::Notification&) {
        if (auto self = std::dynamic_pointer_cast<WindowTreatmentView>(weak.lock())) {
          self->updateState();
          self->updateGrain();
        }
      });
  overlay->setWantsLayer(true);
  overlay->autoresizingMask = 2 | 16;
  // Sublayers stack in this order: the base wash at the bottom, then the gradient, the theme, and
  // the grain on top.
  for (const auto& layer : std::initializer_list<std::shared_ptr<appkit::CALayer>>{baseTint, gradient, themeLayer, grain})
    overlay->layer()->addSublayer(layer);
  themeLayer->hidden = true;
  grain->opacity = 0;
  gradient->startPoint = {0.5, 0};
  gradient->endPoint = {0.5, 1};
  addSubview(blur);
  addSubview(overlay);
  updateState();
  updateAppearance();
  updateTint();
}

WindowTreatmentView::~WindowTreatmentView() {
  if (stateToken_) foundation::NotificationCenter::defaultCenter().removeObserver(stateToken_);
}

void WindowTreatmentView::layoutNow() {
  appkit::NSRect b = bounds();
  blur->setFrame(b);
  overlay->setFrame(b);
  // Layers use the overlay's own coordinates, so their origin is zero.
  appkit::NSRect inner{{0, 0}, b.size};
  for (const auto& layer : std::initializer_list<std::shared_ptr<appkit::CALayer>>{baseTint, gradient, themeLayer, grain}) {
    layer->frame = inner;
    layer->bounds = inner;
  }
  themeLayer->flipped = overlay->isFlipped();
  themeLayer->layoutSublayers();
}

void WindowTreatmentView::setTint(const Tint& tint) {
  // An equal tint returns early and skips the layer update.
  if (tint == tint_) return;
  tint_ = tint;
  updateTint();
}

bool WindowTreatmentView::showsKeyLook() const {
  // The activity override wins; otherwise only a themed view holds the key look, and only while
  // `holdsKeyLook` is set.
  if (WindowActivity::override()) return true;
  return holdsKeyLook && custom_.has_value();
}

bool WindowTreatmentView::isDark() const { return effectiveAppearance() == appkit::NSAppearanceNameDarkAqua; }

void WindowTreatmentView::updateState() { blur->state = showsKeyLook() ? 1 : 0; }

void WindowTreatmentView::updateAppearance() {
  bool dark = isDark();
  blur->material = dark ? 29 : 13;
  gradient->opacity = dark ? 0.5 : 0.75;
  // A theme supplies the wash alpha; without one the wash is fixed at 0.4 black or 0.8 white.
  if (custom_)
    baseTint->backgroundColor = dark ? appkit::CGColor{0, 0, 0, custom_->baseAlpha} : appkit::CGColor{1, 1, 1, custom_->baseAlpha};
  else
    baseTint->backgroundColor = dark ? appkit::CGColor{0, 0, 0, 0.4} : appkit::CGColor{1, 1, 1, 0.8};
}

void WindowTreatmentView::updateTint() {
  // Exactly one of the tint gradient and the theme layer is visible.
  gradient->hidden = custom_.has_value();
  themeLayer->hidden = !custom_.has_value();
  updateGrain();
  if (custom_) {
    themeLayer->opacity = custom_->opacity;
    return;
  }
  appkit::CGColor base = tint_.color;
  // The top stop is the tint shifted by `lightness`, and both stops take the tint's alpha. For the
  // default grey 0.5 with lightness 0.25, the stops run from 0.75 grey to 0.5 grey.
  appkit::CGColor light = adjustingLightness(base, tint_.lightness);
  light.alpha = tint_.alpha;
  base.alpha = tint_.alpha;
  gradient->colors = {light, base};
}

void WindowTreatmentView::updateGrain() {
  if (!custom_) {
    grain->opacity = 0;
    return;
  }
  // For example, a theme grain of 0.8 in an inactive window that isn't holding its key look gives
  // an opacity of 0.2.
  bool keyed = (activity_ && activity_->isActive()) || showsKeyLook();
  grain->setTexture(custom_->texture);
  grain->opacity = std::clamp(custom_->grain, 0.0, 1.0) * (keyed ? 1 : 0.25);
}

void WindowTreatmentView::setCustom(std::optional<ThemeGradient> custom) {
  // The old theme is moved out first so the two can be compared; an equal theme changes nothing
  // further.
  std::optional<ThemeGradient> previous = std::move(custom_);
  custom_ = std::move(custom);
  if (previous == custom_) return;
  std::string before = previous ? previous->appearance : "", after = custom_ ? custom_->appearance : "";
  // Appearance is reassigned only when the theme appears, disappears or changes its appearance
  // string.
  if (previous.has_value() != custom_.has_value() || before != after)
    appearance = after == "dark" ? appkit::NSAppearanceNameDarkAqua : after == "light" ? appkit::NSAppearanceNameAqua : "";
  std::vector<Float4> oldColors = previous ? previous->colors : std::vector<Float4>{};
  std::vector<Float4> newColors = custom_ ? custom_->colors : std::vector<Float4>{};
  if (oldColors != newColors) themeLayer->setColors(newColors);
  // Without a theme the angle falls back to 135, and the theme layer is relaid out only when the
  // angle changes.
  double angle = custom_ ? custom_->angle : 135;
  if (angle != themeLayer->angle) {
    themeLayer->angle = angle;
    themeLayer->layoutSublayers();
  }
  updateState();
  updateAppearance();
  updateTint();
}

// Converts to HSL, shifts the lightness by `d` clamped to 0–1, and keeps hue and saturation; a
// grey stays grey. For example, red (1,0,0) with d=0.25 gives l=0.5, s=1, h=0, so `rgbOfHSL(0, 1,
// 0.75)` is called.
appkit::CGColor WindowTreatmentView::adjustingLightness(const appkit::CGColor& color, double d) {
  double r = color.red, g = color.green, b = color.blue;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double l = (mx + mn) / 2, l2 = std::clamp(l + d, 0.0, 1.0);
  if (mx == mn) return {l2, l2, l2, color.alpha};
  double s = l > 0.5 ? (mx - mn) / (2 - mx - mn) : (mx - mn) / (mx + mn);
  double h;
  if (mx == r)
    h = (g - b) / (mx - mn) + (g < b ? 6 : 0);
  else if (mx == g)
    h = (b - r) / (mx - mn) + 2;
  else
    h = (r - g) / (mx - mn) + 4;
  h /= 6;
  auto [red, green, blue] = rgbOfHSL(h, s, l2);
  return {red, green, blue, color.alpha};
}

}  // namespace effects
