/*
 * Keeps the plate's layers and its cairo-drawn picture in step with the props. Each prop setter in
 * the module definition stores its value and calls apply(). The runtime class's setFrameSize and
 * layout overrides also call apply(), after the inherited work, so size changes reach the layers.
 * apply() sets the plate, the optional gradient border and the optional outer shadow on the view's
 * backing layer, hands fill and fade to applyGradientFill(), and ends with drawPlate(), which
 * reads the layer state just set to draw the same look into the plate's contents. The border and
 * shadow layers are inserted on first need and afterwards only hidden or shown.
 */
#include "shell/views/surface.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

// dynamic_cast to a reference throws std::bad_cast if the object is not a Surface, so these
// overrides only work on objects of Surface's runtime class.
Surface& surface(runtime::Object& o) { return dynamic_cast<Surface&>(o); }

using appkit::NSRect;

// Moves every edge inward by `by`, so both sizes shrink by twice that amount; a negative value
// grows the rectangle. For {{0,0},{100,40}} and 1 the result is {{1,1},{98,38}}.
NSRect inset(NSRect r, double by) {
  return {{r.origin.x + by, r.origin.y + by}, {r.size.width - 2 * by, r.size.height - 2 * by}};
}

void roundedRect(cairo_t* cr, NSRect r, double radius) { addPath(cr, appkit::CGPath::roundedRect(r, radius)); }

// A vertical (top to bottom) or horizontal (left to right) gradient of the colours at the stops
// (evenly spread when the counts differ).
cairo_pattern_t* gradient(const std::vector<appkit::CGColor>& colors, const std::vector<double>& stops, double x1,
                          double y1) {
  // The gradient line runs from the origin to (x1, y1): callers pass (0, h) for top to bottom in
  // cairo's downward y, or (w, 0) for left to right. The caller owns the returned pattern and must
  // destroy it.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, x1, y1);
  for (size_t i = 0; i < colors.size(); ++i) {
    // Stops are used only when there is one per colour; otherwise three colours land at 0, 0.5 and
    // 1, and a single colour lands at 0.
    double at = stops.size() == colors.size() ? stops[i] : colors.size() > 1 ? double(i) / (colors.size() - 1) : 0;
    cairo_pattern_add_color_stop_rgba(p, at, colors[i].red, colors[i].green, colors[i].blue, colors[i].alpha);
  }
  return p;
}

}  // namespace

// An absent list and an empty list both give no colours, which the setters below treat as no
// gradient.
std::vector<appkit::CGColor> colorsFromHex(const std::optional<std::vector<std::string>>& texts) {
  std::vector<appkit::CGColor> out;
  if (texts)
    for (const std::string& text : *texts)
      if (auto c = colorFromHex(text)) out.push_back(*c);
  return out;
}

runtime::Class& Surface::runtimeClass() {
  // Defined once on the first call and kept in a function-local static, so every Surface shares
  // one runtime class derived from ReactView's.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoSurface", &modules::ReactView::runtimeClass());
    // The inherited behaviour runs first, so bounds() already holds the new size when apply()
    // rebuilds the layers from it.
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      callInherited(c, appkit::sel::setFrameSize, o, size);
      surface(o).apply();
    });
    c.method(appkit::sel::layout, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::layout, o);
      surface(o).apply();
    });
    return c;
  }();
  return cls;
}

Surface::Surface(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)),
      plate(std::make_shared<appkit::CALayer>()), shadowLayer(std::make_shared<appkit::CALayer>()),
      fillGradient(std::make_shared<appkit::CAGradientLayer>()), fadeMask(std::make_shared<appkit::CAGradientLayer>()),
      borderGradient(std::make_shared<appkit::CAGradientLayer>()), shadowMask(std::make_shared<appkit::CAShapeLayer>()),
      borderStroke(std::make_shared<appkit::CAShapeLayer>()) {
  // apply() and drawPlate() only work on a backing layer, so the view asks for one from the start.
  setWantsLayer(true);
}

// Either the layer's geometry or the view itself may be flipped; in both cases y grows downward,
// and the gradients and shadow offset below swap direction.
bool Surface::flipped() const { return (layer() && layer()->geometryFlipped) || isFlipped(); }

void Surface::apply() {
  auto backing = layer();
  // With no backing layer nothing is updated; the next layout or resize calls apply() again.
  if (!backing) return;
  // All changes go into one transaction with actions turned off, so no implicit animation runs
  // between the old and new values.
  withoutActions([&] {
    NSRect b = bounds();
    bool flip = flipped();
    // Index 0 puts the plate beneath every other sublayer, behind the content; the check keeps it
    // from being reinserted on every call.
    if (plate->superlayer() != backing) backing->insertSublayer(plate, 0);
    // Turned off so the shadow layer, which draws outside the view's bounds, is not clipped.
    backing->masksToBounds = false;
    plate->frame = b;
    plate->bounds = {{0, 0}, b.size};
    plate->cornerRadius = surfaceRadius;
    plate->cornerCurve = "continuous";
    // An absent prop falls back to a default-constructed colour instead of keeping an earlier
    // value.
    plate->backgroundColor = surfaceFill.value_or(appkit::CGColor{});
    plate->borderColor = surfaceBorderColor.value_or(appkit::CGColor{});
    plate->borderWidth = surfaceBorderWidth;
    applyGradientFill(flip);

    // The gradient border needs at least two colours and a positive width; otherwise the plate's
    // plain border stays in use.
    if (surfaceBorderColors.size() > 1 && surfaceBorderWidth > 0) {
      if (!borderPlaced_) {
        backing->insertSublayerAbove(borderGradient, plate);
        borderStroke->fillColor = std::nullopt;
        borderStroke->strokeColor = appkit::CGColor{0, 0, 0, 1};
        // The stroke layer is black, opaque and unfilled, and it masks the gradient so only a ring
        // of the gradient's colours shows.
        borderGradient->mask = borderStroke;
        borderPlaced_ = true;
      }
      borderGradient->hidden = false;
      borderGradient->frame = b;
      borderGradient->colors = surfaceBorderColors;
      borderGradient->locations.clear();
      // In an unflipped layer y = 1 is the top, so both branches run the gradient from the visual
      // top to the bottom.
      borderGradient->startPoint = flip ? appkit::NSPoint{0.5, 0} : appkit::NSPoint{0.5, 1};
      borderGradient->endPoint = flip ? appkit::NSPoint{0.5, 1} : appkit::NSPoint{0.5, 0};
      borderStroke->frame = b;
      borderStroke->lineWidth = surfaceBorderWidth;
      double half = surfaceBorderWidth / 2;
      // A stroke is centred on its path, so the path is inset by half the width to keep the whole
      // stroke inside the bounds. The radius shrinks by the same amount to stay concentric: width
      // 2 and radius 10 give an inset of 1 and a radius of 9, clamped at 0 for small radii.
      borderStroke->path = appkit::CGPath::roundedRect(inset({{0, 0}, b.size}, half), std::max(surfaceRadius - half, 0.0));
      // Zeroed so the plate does not draw a plain border under the gradient one; drawPlate() reads
      // this value to pick the gradient stroke.
      plate->borderWidth = 0;
    } else if (borderPlaced_) {
      // The layers are kept for reuse and only hidden.
      borderGradient->hidden = true;
    }

    if (surfaceShadowColor && surfaceShadowOpacity > 0) {
      if (!shadowPlaced_) {
        // Placed below the plate so the plate covers the shadow's own shape.
        backing->insertSublayerBelow(shadowLayer, plate);
        // With the even-odd rule, the mask path's outer rectangle and the plate's rounded
        // rectangle fill only the ring between them. The shadow therefore shows only outside the
        // plate, even when the plate is translucent.
        shadowMask->fillRule = "evenOdd";
        shadowLayer->mask = shadowMask;
        shadowPlaced_ = true;
      }
      NSRect local{{0, 0}, b.size};
      shadowLayer->frame = b;
      shadowLayer->shadowColor = *surfaceShadowColor;
      shadowLayer->shadowOpacity = static_cast<float>(surfaceShadowOpacity);
      shadowLayer->shadowRadius = surfaceShadowRadius;
      // The prop's y counts downward, as in a flipped view, so it is negated where y grows upward.
      shadowLayer->shadowOffset = {surfaceShadowOffset.x, flip ? surfaceShadowOffset.y : -surfaceShadowOffset.y};
      shadowLayer->shadowPath = appkit::CGPath::roundedRect(local, surfaceRadius);
      // The mask must reach past the blur and the offset on every side: radius 8 and offset (0, 4)
      // give 3 × 8 + 4 + 0 + 4 = 32 points beyond each edge.
      double grow = 3 * surfaceShadowRadius + std::abs(surfaceShadowOffset.y) + std::abs(surfaceShadowOffset.x) + 4;
      shadowMask->frame = b;
      shadowMask->path = appkit::CGPath{{{inset(local, -grow), 0}, {local, surfaceRadius}}, {}};
      shadowLayer->hidden = false;
    } else if (shadowPlaced_) {
      shadowLayer->hidden = true;
    }
    // Called last because it reads the hidden states, border width and mask chosen above.
    drawPlate();
  });
}

void Surface::applyGradientFill(bool flip) {
  // A single colour is not a gradient and is ignored here; only "fill" paints a flat colour.
  if (surfaceFillColors.size() >= 2) {
    if (fillGradient->superlayer() != plate) plate->addSublayer(fillGradient);
    fillGradient->hidden = false;
    fillGradient->frame = plate->bounds;
    fillGradient->colors = surfaceFillColors;
    // Mismatched stops are dropped, which leaves the layer to spread the colours evenly.
    fillGradient->locations = surfaceFillStops.size() == surfaceFillColors.size() ? surfaceFillStops : std::vector<double>{};
    fillGradient->startPoint = flip ? appkit::NSPoint{0.5, 0} : appkit::NSPoint{0.5, 1};
    fillGradient->endPoint = flip ? appkit::NSPoint{0.5, 1} : appkit::NSPoint{0.5, 0};
    // Clipping to the plate's rounded corners keeps the gradient sublayer inside the plate's
    // shape.
    plate->masksToBounds = true;
  } else {
    fillGradient->hidden = true;
    plate->masksToBounds = false;
  }
  if (surfaceFade.size() >= 2) {
    fadeMask->frame = plate->bounds;
    fadeMask->colors.clear();
    // Only the alpha of each black mask colour matters, so the fade values become the plate's
    // opacity along the line.
    for (double alpha : surfaceFade) fadeMask->colors.push_back({0, 0, 0, alpha});
    fadeMask->locations = surfaceFadeStops.size() == surfaceFade.size() ? surfaceFadeStops : std::vector<double>{};
    // Start and end sit at mid-height, so the fade runs from the left edge to the right edge.
    fadeMask->startPoint = {0, 0.5};
    fadeMask->endPoint = {1, 0.5};
    plate->mask = fadeMask;
  } else {
    plate->mask = nullptr;
  }
}

// The plate as the layers above show it: fill or gradient in the rounded shape, the fade, and
// the plain or gradient border, top row first.
void Surface::drawPlate() {
  NSRect b = bounds();
  double scale = density(*this);
  plate->contentsScale = scale;
  // The bitmap covers the bounds in device pixels, rounded up: 100.5 × 40 points at density 2 give
  // 201 × 80 pixels. drawWithCairo returns null for an empty size, which leaves the plate without
  // contents.
  plate->contents = drawWithCairo(uint32_t(std::ceil(b.size.width * scale)), uint32_t(std::ceil(b.size.height * scale)),
                                  [&](cairo_t* cr) {
    double w = b.size.width, h = b.size.height;
    // Scaling once lets all the drawing below use points.
    cairo_scale(cr, scale, scale);
    // The fill and border go into one group so the fade can mask them together as a single
    // picture.
    cairo_push_group(cr);
    roundedRect(cr, {{0, 0}, {w, h}}, surfaceRadius);
    if (!fillGradient->hidden) {
      // Uses the same stops as the gradient layer, whose locations hold the stops only when their
      // count matched; an empty list makes gradient() spread the colours evenly.
      cairo_pattern_t* g = gradient(surfaceFillColors, fillGradient->locations, 0, h);
      cairo_set_source(cr, g);
      cairo_fill(cr);
      cairo_pattern_destroy(g);
    } else if (surfaceFill) {
      cairo_set_source_rgba(cr, surfaceFill->red, surfaceFill->green, surfaceFill->blue, surfaceFill->alpha);
      cairo_fill(cr);
    }
    // When neither fill ran, this clears the rounded path so it is not added to the border's path.
    cairo_new_path(cr);
    // A positive plate border width means the plain border is in use, because apply() zeroes it
    // whenever the gradient border is shown.
    if (plate->borderWidth > 0 && surfaceBorderColor) {
      roundedRect(cr, inset({{0, 0}, {w, h}}, plate->borderWidth / 2), surfaceRadius - plate->borderWidth / 2);
      cairo_set_line_width(cr, plate->borderWidth);
      const auto& c = *surfaceBorderColor;
      cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
      cairo_stroke(cr);
    } else if (borderPlaced_ && !borderGradient->hidden) {
      double half = surfaceBorderWidth / 2;
      roundedRect(cr, inset({{0, 0}, {w, h}}, half), std::max(surfaceRadius - half, 0.0));
      cairo_set_line_width(cr, surfaceBorderWidth);
      cairo_pattern_t* g = gradient(surfaceBorderColors, {}, 0, h);
      cairo_set_source(cr, g);
      cairo_stroke(cr);
      cairo_pattern_destroy(g);
    }
    cairo_pop_group_to_source(cr);
    if (plate->mask) {
      std::vector<appkit::CGColor> ramp = fadeMask->colors;
      // The mask runs left to right across the width; cairo_mask uses only each stop's alpha,
      // matching the fade layer.
      cairo_pattern_t* fade = gradient(ramp, fadeMask->locations, w, 0);
      cairo_mask(cr, fade);
      cairo_pattern_destroy(fade);
    } else {
      cairo_paint(cr);
    }
  });
}

modules::ModuleDefinition SurfaceModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoSurface");
  using S = std::optional<std::string>;
  using L = std::optional<std::vector<std::string>>;
  using N = std::optional<std::vector<double>>;
  // A missing text and a text that is not a hex colour both give no colour, which clears the
  // property.
  auto hex = [](const S& text) { return text ? colorFromHex(*text) : std::nullopt; };
  d.view<Surface>([hex](modules::ViewBuilder<Surface>& v) {
    // Each setter stores its value and calls apply() at once, so every prop change redraws without
    // waiting for layout.
    v.prop("fill", [hex](Surface& s, S value) { s.surfaceFill = hex(value), s.apply(); })
        .prop("fillColors", [](Surface& s, L value) { s.surfaceFillColors = colorsFromHex(value), s.apply(); })
        .prop("fillStops", [](Surface& s, N value) { s.surfaceFillStops = value.value_or(std::vector<double>{}), s.apply(); })
        .prop("fade", [](Surface& s, N value) { s.surfaceFade = value.value_or(std::vector<double>{}), s.apply(); })
        .prop("fadeStops", [](Surface& s, N value) { s.surfaceFadeStops = value.value_or(std::vector<double>{}), s.apply(); })
        .prop("cornerRadius", [](Surface& s, double value) { s.surfaceRadius = value, s.apply(); })
        .prop("borderColor", [hex](Surface& s, S value) { s.surfaceBorderColor = hex(value), s.apply(); })
        .prop("borderWidth", [](Surface& s, double value) { s.surfaceBorderWidth = value, s.apply(); })
        .prop("borderColors", [](Surface& s, L value) { s.surfaceBorderColors = colorsFromHex(value), s.apply(); })
        .prop("surfaceShadowColor", [hex](Surface& s, S value) { s.surfaceShadowColor = hex(value), s.apply(); })
        .prop("surfaceShadowOpacity", [](Surface& s, double value) { s.surfaceShadowOpacity = value, s.apply(); })
        .prop("surfaceShadowRadius", [](Surface& s, double value) { s.surfaceShadowRadius = value, s.apply(); })
        .prop("surfaceShadowOffset", [](Surface& s, std::vector<double> value) {
          // Anything other than exactly two numbers resets the offset to (0, 0).
          s.surfaceShadowOffset = value.size() == 2 ? appkit::NSPoint{value[0], value[1]} : appkit::NSPoint{0, 0};
          s.apply();
        });
  });
  return d;
}

}  // namespace views
