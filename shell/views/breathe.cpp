/*
 * Implements the Breathe container. Props set running, cycleMs and the two ranges, and after each
 * batch propsDidUpdate calls apply, which also runs on resize and on window changes. apply resets
 * the view to the low ends, drops any pulse and, when running, in a window and sized, adds a fresh
 * endless group built by motion. Every rebuilt group is anchored to the same startedAt media time,
 * so rebuilding keeps the phase. startedAt is cleared only while running is off.
 */
#include "shell/views/breathe.h"

#include <cmath>
#include <limits>

#include "platform/appkit/display_link.h"
#include "platform/appkit/window.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

Breathe& breathe(runtime::Object& o) { return dynamic_cast<Breathe&>(o); }
// An empty range means 1 at both ends. A one-element range has equal low and high ends, so it does
// not pulse.
double low(const std::vector<double>& range) { return range.empty() ? 1 : range.front(); }
double high(const std::vector<double>& range) { return range.empty() ? 1 : range.back(); }

// Flattens the 4×4 matrix row by row into 16 numbers, the form a transform keyframe value takes.
velto::Value transformValue(const appkit::CATransform3D& t) {
  velto::Value::Array cells;
  for (const auto& row : t.m)
    for (double v : row) cells.push_back(v);
  return velto::Value(std::move(cells));
}

// The ordinary matrix product a·b, computed row by column.
appkit::CATransform3D concat(const appkit::CATransform3D& a, const appkit::CATransform3D& b) {
  appkit::CATransform3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  return r;
}

}  // namespace

runtime::Class& Breathe::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoBreathe", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      appkit::NSSize old = breathe(o).frame().size;
      callInherited(c, appkit::sel::setFrameSize, o, size);
      // Only a real size change rebuilds the pulse, since motion's pivot offsets depend on the
      // bounds.
      if (old.width != size.width || old.height != size.height) breathe(o).apply();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      breathe(o).apply();
    });
    return c;
  }();
  return cls;
}

Breathe::Breathe(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  setWantsLayer(true);
}

void Breathe::propsDidUpdate() {
  // Clearing startedAt while stopped makes the next start begin at the low point instead of
  // resuming the old phase.
  if (!running) startedAt.reset();
  apply();
}

void Breathe::apply() {
  // The resting state is the low ends: the view's alpha takes the low opacity and the layer's
  // transform the low scale.
  setAlphaValue(low(opacityRange));
  auto backing = layer();
  if (!backing) return;
  backing->transform = appkit::CATransform3D::scale(low(scaleRange), low(scaleRange), 1);
  // The old group is removed first, so apply never stacks two pulses.
  backing->removeAnimationForKey(kKey);
  appkit::NSRect b = bounds();
  if (!running || !window() || cycleMs <= 0 || b.size.width <= 0 || b.size.height <= 0) return;
  if (!startedAt) startedAt = appkit::CACurrentMediaTime();
  backing->addAnimation(motion(*backing, *startedAt), kKey);
}

appkit::AnimationRef Breathe::motion(const appkit::CALayer& layer, double from) const {
  double duration = cycleMs / 1000;
  auto opacity = std::make_shared<appkit::CABasicAnimation>();
  opacity->keyPath = "opacity";
  auto size = std::make_shared<appkit::CABasicAnimation>();
  size->keyPath = "transform";
  // The scale is wrapped between opposite translations by these offsets, so it stays centred
  // whatever the anchorPoint is. For example, anchor x 0 and width 100 give dx = 50.
  double dx = (0.5 - layer.anchorPoint.x) * bounds().size.width;
  double dy = (0.5 - layer.anchorPoint.y) * bounds().size.height;
  double oLow = low(opacityRange), oHigh = high(opacityRange);
  double sLow = low(scaleRange), sHigh = high(scaleRange);
  // There are 73 keyframes, k = 0..72, with w = (1−cos(2πk/72))/2. w is 0 at both ends and 1 at k
  // = 36, so each cycle goes smoothly low→high→low. For example, scaleRange {1, 1.1} gives 1.05 at
  // k = 18.
  for (int k = 0; k <= 72; ++k) {
    double w = (1 - std::cos(2 * M_PI * k / 72)) / 2;
    opacity->values.push_back(oLow + w * (oHigh - oLow));
    double s = sLow + w * (sHigh - sLow);
    auto t = concat(concat(appkit::CATransform3D::translation(-dx, -dy, 0), appkit::CATransform3D::scale(s, s, 1)),
                    appkit::CATransform3D::translation(dx, dy, 0));
    size->values.push_back(transformValue(t));
  }
  for (const auto& a : {opacity, size}) {
    a->calculationMode = "linear";
    a->duration = duration;
  }
  auto group = std::make_shared<appkit::CABasicAnimation>();
  group->animations = {opacity, size};
  group->duration = duration;
  // Repeating forever from a fixed beginTime ties every rebuilt group to the same phase.
  group->repeatCount = std::numeric_limits<double>::infinity();
  group->removedOnCompletion = false;
  group->beginTime = from;  // the stand-in's layers share the media clock's time space
  return group;
}

modules::ModuleDefinition BreatheModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoBreathe");
  d.view<Breathe>([](modules::ViewBuilder<Breathe>& v) {
    // The props only store their values; the single rebuild happens in onViewDidUpdateProps after
    // the batch.
    v.prop("running", [](Breathe& view, bool on) { view.running = on; })
        .prop("cycleMs", [](Breathe& view, double ms) { view.cycleMs = ms; })
        .prop("opacityRange", [](Breathe& view, std::vector<double> range) { view.opacityRange = std::move(range); })
        .prop("scaleRange", [](Breathe& view, std::vector<double> range) { view.scaleRange = std::move(range); })
        .onViewDidUpdateProps([](Breathe& view) { view.propsDidUpdate(); });
  });
  return d;
}

}  // namespace views
