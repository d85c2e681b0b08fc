/*
 * Implements the activity spinner as a runtime class over ReactView. It ignores hit tests, and it
 * relayouts on resize and on window changes. The track and the ring are two shape layers sharing
 * one inset ellipse path. relayout attaches and sizes them, recolor gives them colours from the
 * secondary label colour and redraws their contents with cairo at the view's density, and spin
 * adds one endless rotation to the ring once the view is in a window.
 */
#include "shell/views/activity_spinner.h"

#include <cairo.h>

#include <cmath>
#include <limits>

#include "platform/appkit/window.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

ActivitySpinner& spinner(runtime::Object& o) { return dynamic_cast<ActivitySpinner&>(o); }

constexpr double kLineWidth = 1.5;
constexpr double kInset = 1.25;

std::shared_ptr<appkit::CAShapeLayer> strokeLayer() {
  auto layer = std::make_shared<appkit::CAShapeLayer>();
  layer->fillColor = std::nullopt;
  layer->lineWidth = kLineWidth;
  return layer;
}

// The layer's stroke (from `end` 0 to 1 of the circle, clockwise from the top) drawn at `scale`.
appkit::CGImageRef strokeImage(const appkit::CAShapeLayer& layer, double scale) {
  double w = layer.bounds.size.width, h = layer.bounds.size.height;
  // An empty layer, or one without a stroke colour, gets no image, which leaves its contents
  // empty.
  if (w <= 0 || h <= 0 || !layer.strokeColor) return nullptr;
  appkit::CGColor c = *layer.strokeColor;
  // The pixel size rounds up. A 20-point layer at scale 2 gives 40×40 pixels; a 15-point one at
  // 1.5 gives 23.
  return drawWithCairo(uint32_t(std::ceil(w * scale)), uint32_t(std::ceil(h * scale)), [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    cairo_save(cr);
    cairo_translate(cr, w / 2, h / 2);
    // The unit-circle arc is scaled onto the inset ellipse. The transform is restored before
    // stroking, so the line width stays kLineWidth points and is not stretched by that scale.
    cairo_scale(cr, (w - 2 * kInset) / 2, (h - 2 * kInset) / 2);
    // Angles start at the top (−π/2). For the ring, with strokeEnd 0.72, the arc ends at −π/2 +
    // 1.44π = 0.94π.
    double start = -M_PI / 2 + layer.strokeStart * 2 * M_PI;
    double end = -M_PI / 2 + layer.strokeEnd * 2 * M_PI;
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, start, end);
    cairo_restore(cr);
    cairo_set_line_width(cr, kLineWidth);
    cairo_set_line_cap(cr, layer.lineCap == "round" ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_stroke(cr);
  });
}

}  // namespace

runtime::Class& ActivitySpinner::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoActivitySpinner", &modules::ReactView::runtimeClass());
    // Returning no view lets clicks fall through to whatever lies beneath.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      callInherited(c, appkit::sel::setFrameSize, o, size);
      spinner(o).relayout();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      spinner(o).relayout();
      // spin needs a window, so it is tried here. It returns early when the ring already carries
      // the rotation, so repeated moves do not stack animations.
      spinner(o).spin();
    });
    return c;
  }();
  return cls;
}

ActivitySpinner::ActivitySpinner(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  setWantsLayer(true);
  track = strokeLayer();
  ring = strokeLayer();
  // Round caps soften both ends of the ring's open arc.
  ring->lineCap = "round";
  ring->strokeStart = 0;
  ring->strokeEnd = 0.72;
  // The observation is held in appearance_, so recolor keeps running on appearance changes.
  appearance_ = observeAppearance([this] { recolor(); });
}

void ActivitySpinner::relayout() {
  auto backing = layer();
  if (!backing) return;
  withoutActions([&] {
    // Sublayers are added only when not already attached, so repeated relayouts never duplicate
    // them.
    for (const auto& l : {track, ring})
      if (l->superlayer() != backing) backing->addSublayer(l);
    appkit::NSRect b = bounds();
    // The path is inset by kInset on each side. Half of the 1.5-point stroke (0.75 point) falls
    // outside the path, which still leaves 0.5 point inside the bounds.
    appkit::NSRect inset{{b.origin.x + kInset, b.origin.y + kInset},
                         {b.size.width - 2 * kInset, b.size.height - 2 * kInset}};
    for (const auto& l : {track, ring}) {
      l->frame = b;
      l->bounds = {{0, 0}, b.size};
      l->path = appkit::CGPath::ellipseIn(inset);
    }
  });
  // The contents depend on the bounds, so they are redrawn after every layout.
  recolor();
}

void ActivitySpinner::recolor() {
  appkit::CGColor secondary = labelColor(*this, true);
  appkit::CGColor faint = secondary;
  // The track uses the same colour at 18 % of its alpha; for example, alpha 0.5 becomes 0.09.
  faint.alpha *= 0.18;
  withoutActions([&] {
    track->strokeColor = faint;
    ring->strokeColor = secondary;
    double scale = density(*this);
    for (const auto& l : {track, ring}) {
      l->contentsScale = scale;
      l->contents = strokeImage(*l, scale);
    }
  });
}

void ActivitySpinner::spin() {
  if (!window() || ring->animationForKey(kRotationKey)) return;
  auto turn = std::make_shared<appkit::CABasicAnimation>();
  turn->keyPath = "transform.rotation.z";
  turn->fromValue = 0.0;
  // Clockwise on screen either way up.
  turn->toValue = isFlipped() ? 2 * M_PI : -2 * M_PI;
  turn->duration = 1.88;
  // Endless repeats, with removedOnCompletion off, keep the spin running until it is removed.
  // kRotationKey lets spin find it.
  turn->repeatCount = std::numeric_limits<double>::infinity();
  turn->removedOnCompletion = false;
  ring->addAnimation(turn, kRotationKey);
}

modules::ModuleDefinition ActivitySpinnerModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoActivitySpinner");
  d.view<ActivitySpinner>([](modules::ViewBuilder<ActivitySpinner>&) {});
  return d;
}

}  // namespace views
