/*
 * Draws a popover backdrop from two children: a lens view holding a visual effect view, and an
 * overlay whose layers draw the shadow, tint and edge. apply recomputes all of them from bounds
 * and props. It runs after each frame size change, each layout, each interface scale notification
 * and each geometry or colour prop. The lens bounds are the size times the interface scale, so the
 * effect and its mask are drawn at that scale. The mask image is redrawn with cairo only when a
 * key of its inputs changes, and the other layers reuse the one outline that shape builds.
 */
#include "shell/views/popover_bubble.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/appkit/application.h"
#include "platform/appkit/image.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

// A reference dynamic_cast throws std::bad_cast when o is not a PopoverBubble.
PopoverBubble& bubble(runtime::Object& o) { return dynamic_cast<PopoverBubble&>(o); }
using appkit::NSRect;

// A plain view with y growing downwards that takes no pointer events.
class Overlay : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass() {
    static runtime::Class& cls = []() -> runtime::Class& {
      runtime::Class& c = runtime::Class::define("VeltoPopoverBubbleOverlay", &appkit::NSView::runtimeClass());
      // Flipped so that y grows downward, matching shape's coordinates.
      c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
      // An empty hit result lets clicks fall through the overlay.
      c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
      return c;
    }();
    return cls;
  }
  Overlay() : appkit::NSView(runtimeClass()) {}
};

std::string number(double v) { return std::to_string(v); }

}  // namespace

runtime::Class& PopoverBubble::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPopoverBubble", &modules::ReactView::runtimeClass());
    // The bubble itself never takes a hit either.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      // The inherited call runs first so that bounds already hold the new size when apply reads
      // them.
      callInherited(c, appkit::sel::setFrameSize, o, size);
      bubble(o).apply();
    });
    c.method(appkit::sel::layout, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::layout, o);
      bubble(o).apply();
    });
    return c;
  }();
  return cls;
}

PopoverBubble::PopoverBubble(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)), effect(appkit::NSVisualEffectView::make()),
      lens(appkit::NSView::make()), overlay(std::make_shared<Overlay>()), shadowLayer(std::make_shared<appkit::CALayer>()),
      shadowMask(std::make_shared<appkit::CAShapeLayer>()), tintLayer(std::make_shared<appkit::CAShapeLayer>()),
      edgeLayer(std::make_shared<appkit::CAShapeLayer>()), edgeMask(std::make_shared<appkit::CAShapeLayer>()) {
  setWantsLayer(true);
  // Fixed effect settings; setMaterial replaces material later.
  effect->state = 1;
  effect->blendingMode = 1;
  effect->material = 6;
  lens->addSubview(effect);
  // The token is kept for the destructor's removal; the closure captures a raw this, so the
  // observer must go before the bubble does.
  scaleToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoInterfaceScaleDidChange", nullptr, [this](const foundation::Notification&) { apply(); });
  overlay->setWantsLayer(true);
  // The shadow extends past the overlay bounds and must not be clipped.
  overlay->layer()->masksToBounds = false;
  // Even-odd filling of the grown rectangle plus the outline (set in apply) leaves a hole where
  // the bubble is, so the shadow shows only outside the shape.
  shadowMask->fillRule = "evenOdd";
  shadowLayer->mask = shadowMask;
  shadowLayer->shadowColor = {0, 0, 0, 1};
  // The edge stroke is not filled, and edgeMask clips it to the outline's inside, which is why
  // apply doubles the line width.
  edgeLayer->fillColor = std::nullopt;
  edgeLayer->mask = edgeMask;
  // Sublayer order is shadow, tint, then edge, each drawn above the one before.
  for (const auto& l : {shadowLayer, std::static_pointer_cast<appkit::CALayer>(tintLayer),
                        std::static_pointer_cast<appkit::CALayer>(edgeLayer)})
    overlay->layer()->addSublayer(l);
}

void PopoverBubble::didMake() {
  // The lens goes in first, so the overlay's tint and edge sit above the material.
  addSubview(lens);
  addSubview(overlay);
}

PopoverBubble::~PopoverBubble() { foundation::NotificationCenter::defaultCenter().removeObserver(scaleToken_); }

void PopoverBubble::setMaterial(const std::optional<std::string>& name) {
  // A missing or unknown name falls back to 6, the same value as "popover".
  static const std::map<std::string, long> materials{
      {"popover", 6}, {"menu", 5}, {"hudWindow", 13}, {"sheet", 11}, {"toolTip", 17}};
  auto found = name ? materials.find(*name) : materials.end();
  effect->material = found == materials.end() ? 6 : found->second;
}

void PopoverBubble::setDark(std::optional<bool> dark) {
  // No value gives an empty appearance name; true gives dark and false gives light.
  appearance = !dark ? "" : *dark ? appkit::NSAppearanceNameDarkAqua : appkit::NSAppearanceNameAqua;
}

appkit::CGPath PopoverBubble::shape() const {
  double W = bounds().size.width, H = bounds().size.height;
  // a is the arrow height clamped to H, or 0 with no arrow.
  double a = arrowEdge == Edge::none ? 0 : std::min(H, arrowHeight);
  // The corner radius is clamped to half the width and half the body height, and never below 0.
  double r = std::max(0.0, std::min({cornerRadius, W / 2, (H - a) / 2}));
  double h = arrowWidth / 2;
  // Falls back to a plain rounded rectangle from y = a to H when there is no arrow, the arrow
  // width is not positive (NaN included), or the body is too narrow for the arrow plus both
  // corners.
  if (arrowEdge == Edge::none || !(h > 0) || W < 2 * (h + r)) return appkit::CGPath::roundedRect({{0, a}, {W, H - a}}, r);
  // The tip x is clamped between the corners. With W 200, radius 12, width 20 and arrowX 5: h =
  // 10, so c = min(max(5, 22), 178) = 22.
  double c = std::min(std::max(arrowX, h + r), W - r - h);
  double t = a;
  appkit::CGPath p;
  p.moveTo({r, t});
  // The arrow's base corners are rounded with radius 3 and its tip, at y = 0, with 2.5; the body
  // corners use r.
  p.arcTo({c - h, t}, {c, 0}, 3);
  p.arcTo({c, 0}, {c + h, t}, 2.5);
  p.arcTo({c + h, t}, {W - r, t}, 3);
  p.arcTo({W, t}, {W, H}, r);
  p.arcTo({W, H}, {0, H}, r);
  p.arcTo({0, H}, {0, t}, r);
  p.arcTo({0, t}, {r, t}, r);
  p.close();
  if (arrowEdge == Edge::bottom)
    for (auto& cmd : p.commands) cmd.a.y = H - cmd.a.y, cmd.b.y = H - cmd.b.y;
  return p;
}

void PopoverBubble::apply() {
  NSRect b = bounds();
  // The lens covers the whole view.
  lens->setFrame(b);
  // The material and its mask are drawn at the window's own scale inside the zoomed UI.
  double zoom = interfaceScale();
  // A 200 by 100 bubble at zoom 1.25 gets lens bounds of 250 by 125, and the effect fills them.
  lens->setBounds({{0, 0}, {b.size.width * zoom, b.size.height * zoom}});
  effect->setFrame(lens->bounds());
  overlay->setFrame(b);
  double W = b.size.width, H = b.size.height;
  // An empty or NaN size stops after the frames are set; the layers keep their last state.
  if (!(W > 0) || !(H > 0)) return;
  appkit::CGPath outline = shape();
  // s equals the zoom and is read back from the lens, so the mask path matches its bounds; at 1 no
  // scaled copy is made.
  double s = lens->bounds().size.width / W;
  appkit::CGPath glassPath = s == 1 ? outline : scaledPath(outline, s, s);
  const char* edgeText = arrowEdge == Edge::top ? "top" : arrowEdge == Edge::bottom ? "bottom" : "none";
  // The key holds only the inputs of the mask image; tint, edge and shadow don't affect it.
  std::string key = number(W) + " " + number(H) + " " + number(cornerRadius) + " " + edgeText + " " + number(arrowX) +
                    " " + number(arrowWidth) + " " + number(arrowHeight) + " " + number(s);
  // No liquid glass here: the material shows.
  effect->setHidden(false);
  if (key != maskKey) {
    maskKey = key;
    appkit::NSSize size = lens->bounds().size;
    // Pixel sizes are rounded up: 250.4 gives 251.
    auto mask = drawWithCairo(uint32_t(std::ceil(size.width)), uint32_t(std::ceil(size.height)), [&](cairo_t* cr) {
      addPath(cr, glassPath);
      // The whole outline is filled opaque, and that alpha is what masks the material.
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      cairo_fill(cr);
    });
    // maskKey is already updated, so a failed draw leaves maskImage null until some input changes.
    effect->maskImage = mask ? appkit::NSImage::withCGImage(mask, size) : nullptr;
  }
  withoutActions([&] {
    NSRect R = overlay->bounds();
    tintLayer->frame = R;
    tintLayer->path = outline;
    tintLayer->fillColor = tint;
    edgeLayer->frame = R;
    edgeLayer->path = outline;
    // The stroke is centred on the outline and masked to its inside, so edgeWidth 1 gives
    // lineWidth 2, one point of it visible.
    edgeLayer->lineWidth = 2 * edgeWidth;
    edgeLayer->strokeColor = edgeColor;
    // Hidden when there is no colour or the width is not positive.
    edgeLayer->hidden = !edgeColor || !(edgeWidth > 0);
    edgeMask->frame = R;
    edgeMask->path = outline;
    shadowLayer->frame = R;
    if (bubbleShadowOpacity > 0) {
      shadowLayer->hidden = false;
      shadowLayer->shadowOpacity = static_cast<float>(bubbleShadowOpacity);
      shadowLayer->shadowRadius = bubbleShadowRadius;
      shadowLayer->shadowOffset = {0, bubbleShadowOffsetY};
      shadowLayer->shadowPath = outline;
      // With radius 10 and offset 4, the mask reaches 30 + 4 + 4 = 38 points beyond each side,
      // covering the spread shadow.
      double grow = 3 * bubbleShadowRadius + std::abs(bubbleShadowOffsetY) + 4;
      shadowMask->frame = R;
      appkit::CGPath two = outline;
      // The grown rectangle goes before the outline, and even-odd filling then covers only the
      // ring between them.
      two.elements.insert(two.elements.begin(), {{{R.origin.x - grow, R.origin.y - grow},
                                                  {R.size.width + 2 * grow, R.size.height + 2 * grow}}, 0, false});
      shadowMask->path = two;
    } else {
      // Zero or negative opacity hides the shadow.
      shadowLayer->hidden = true;
    }
  });
}

modules::ModuleDefinition PopoverBubbleModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoPopoverBubble");
  using S = std::optional<std::string>;
  // Missing text gives no colour; otherwise colorFromHex's result is taken as is.
  auto hex = [](const S& text) { return text ? colorFromHex(*text) : std::nullopt; };
  d.view<PopoverBubble>([hex](modules::ViewBuilder<PopoverBubble>& v) {
    v.prop("material", [](PopoverBubble& p, S name) { p.setMaterial(name); })
        .prop("dark", [](PopoverBubble& p, std::optional<bool> dark) { p.setDark(dark); })
        .prop("cornerRadius", [](PopoverBubble& p, double value) { p.cornerRadius = value, p.apply(); })
        .prop("arrowEdge", [](PopoverBubble& p, S edge) {
          // Anything but "top" or "bottom", a missing value included, means no arrow.
          p.arrowEdge = edge && *edge == "top" ? PopoverBubble::Edge::top
                        : edge && *edge == "bottom" ? PopoverBubble::Edge::bottom
                                                    : PopoverBubble::Edge::none;
          p.apply();
        })
        .prop("arrowX", [](PopoverBubble& p, double value) { p.arrowX = value, p.apply(); })
        .prop("arrowWidth", [](PopoverBubble& p, double value) { p.arrowWidth = value, p.apply(); })
        .prop("arrowHeight", [](PopoverBubble& p, double value) { p.arrowHeight = value, p.apply(); })
        .prop("tint", [hex](PopoverBubble& p, S value) { p.tint = hex(value), p.apply(); })
        .prop("edgeColor", [hex](PopoverBubble& p, S value) { p.edgeColor = hex(value), p.apply(); })
        .prop("edgeWidth", [](PopoverBubble& p, double value) { p.edgeWidth = value, p.apply(); })
        .prop("bubbleShadowOpacity", [](PopoverBubble& p, double value) { p.bubbleShadowOpacity = value, p.apply(); })
        .prop("bubbleShadowRadius", [](PopoverBubble& p, double value) { p.bubbleShadowRadius = value, p.apply(); })
        .prop("bubbleShadowOffsetY", [](PopoverBubble& p, double value) { p.bubbleShadowOffsetY = value, p.apply(); })
        .prop("glass", [](PopoverBubble& p, std::optional<bool> on) { p.glass = on.value_or(false), p.apply(); });
  });
  return d;
}

}  // namespace views
