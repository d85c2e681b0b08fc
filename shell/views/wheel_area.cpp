/*
 * Routes scroll events through one local monitor, installed at most once per application by the
 * first area constructed. The monitor finds the visible area under the pointer, converts the event
 * to a WheelInput and passes it to that area's WheelSteer. The area then carries out the returned
 * action: moving the column's clip view at once, gliding it, or emitting onStep. Live areas sit in
 * a weak set that areaAt searches. The UI must call steerScroll to bind a column and range before
 * an area reacts to input; glideScroll moves a column and tells its area, so the gesture holds
 * input during the glide.
 */
#include "shell/views/wheel_area.h"

#include <cmath>

#include "platform/appkit/display_link.h"
#include "platform/modules/app_context.h"
#include "platform/modules/ui_manager.h"
#include "shell/declarations.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

WeakViewSet<WheelArea>& areas() {
  static auto* set = new WeakViewSet<WheelArea>();
  return *set;
}

long& glideCount() {
  // Each glide animation gets a fresh key, so a new glide adds its animation beside any still
  // running instead of replacing it.
  static long count = 0;
  return count;
}

double nowMs() { return appkit::CACurrentMediaTime() * 1000; }

// The clip view's bounds origin y is the column's scroll offset.
double offsetOf(const appkit::NSScrollView& scroll) { return scroll.contentView()->bounds().origin.y; }

// The view the UI numbers `tag` in the module's UI: one of its laid-out views or a native view.
appkit::ViewRef viewOf(const modules::Module& module, int64_t tag) {
  auto context = module.appContext();
  return context ? context->viewForTag(tag) : nullptr;
}

}  // namespace

runtime::Class& WheelArea::runtimeClass() {
  static runtime::Class& cls = defineKeptInWindowClass<WheelArea>("VeltoWheelArea", areas());
  return cls;
}

WheelArea::WheelArea(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  installWheelMonitor();
}

WheelInput WheelArea::inputOf(const appkit::NSEvent& event) {
  using E = appkit::NSEventPhase;
  // The phase is a bit set; has tests one bit of it.
  auto has = [&](E bit) { return (static_cast<uint32_t>(event.phase()) & static_cast<uint32_t>(bit)) != 0; };
  WheelInput input;
  input.delta = event.scrollingDeltaY();
  input.momentum = event.momentumPhase() != E::none;
  input.precise = event.hasPreciseScrollingDeltas();
  using P = WheelInput::Phase;
  // When several bits are set, the earliest test wins; began together with changed yields began.
  input.phase = has(E::began)      ? P::began
                : has(E::changed)  ? P::changed
                : has(E::ended)    ? P::ended
                : has(E::cancelled) ? P::cancelled
                : has(E::mayBegin) ? P::mayBegin
                                   : P::none;
  return input;
}

void WheelArea::installWheelMonitor() {
  static std::weak_ptr<appkit::NSApplication> installedIn;
  monitorOncePerApplication(
      installedIn, appkit::eventMask(appkit::NSEventType::scrollWheel),
      [](const appkit::EventRef& event) -> appkit::EventRef {
        EventPlace place = placeOfEvent(*event);
        // Events outside a window or outside any area pass on unchanged. Returning null consumes
        // the event, so the scroll view never scrolls natively over an area.
        if (!place.window) return event;
        std::shared_ptr<WheelArea> area = areaAt(place.location, place.window);
        if (!area) return event;
        area->read(inputOf(*event));
        return nullptr;
      });
}

std::shared_ptr<WheelArea> WheelArea::areaAt(appkit::NSPoint location, const appkit::WindowRef& window) {
  appkit::ViewRef hit = hitInWindow(window, location);
  if (!hit) return nullptr;
  // Returns the first live area in the same window that is visible and is, or contains, the hit
  // view; with nested areas, the order of live() decides which one.
  for (const auto& area : areas().live())
    if (area->window() == window && !area->isHiddenOrHasHiddenAncestor() &&
        (hit.get() == area.get() || hit->isDescendantOf(*area)))
      return area;
  return nullptr;
}

std::shared_ptr<appkit::NSScrollView> WheelArea::scrollView(const appkit::ViewRef& view) {
  if (!view) return nullptr;
  // A depth-first search that returns the view itself or the first scroll view among its
  // descendants.
  if (auto scroll = std::dynamic_pointer_cast<appkit::NSScrollView>(view)) return scroll;
  for (const auto& sub : view->subviews())
    if (auto found = scrollView(sub)) return found;
  return nullptr;
}

std::shared_ptr<WheelArea> WheelArea::nearestArea(const appkit::ViewRef& view) {
  // The walk starts at the superview, so the given view itself is never returned.
  for (appkit::ViewRef v = view ? view->superview() : nullptr; v; v = v->superview())
    if (auto area = std::dynamic_pointer_cast<WheelArea>(v)) return area;
  return nullptr;
}

void WheelArea::read(const WheelInput& input) {
  auto scroll = column.lock();
  // Until steerScroll has supplied a column and a range, events are still consumed but do nothing.
  if (!scroll || !range) return;
  WheelAction action = gesture.read(input, offsetOf(*scroll), *range, nowMs());
  switch (action.kind) {
    case WheelAction::Kind::follow: glide(*scroll, action.to, 0, true); break;
    // A notch eases over notchEaseMs only when the UI asked for timed glides (glideMs > 0);
    // otherwise it jumps.
    case WheelAction::Kind::notch: glide(*scroll, action.to, glideMs > 0 ? gesture.tune.notchEaseMs : 0, false); break;
    case WheelAction::Kind::step: onStep(velto::Value::object({{"direction", static_cast<int64_t>(action.direction)}})); break;
    case WheelAction::Kind::rest:
      if (action.settle) {
        double at = offsetOf(*scroll);
        // Settling pulls a released stretch back into the range; gaps of half a point or less are
        // left alone.
        double clamped = std::min(std::max(at, range->lo), range->hi);
        if (std::abs(clamped - at) > 0.5) glide(*scroll, clamped, glideMs, true);
      }
      break;
  }
}

// Binds the column and range, then pulls the column into the new range; an offset of 130 against
// 0..100 glides to 100 over ms.
void WheelArea::steer(const std::shared_ptr<appkit::NSScrollView>& scroll, WheelRange next, double ms) {
  column = scroll;
  range = next;
  glideMs = ms;
  double at = offsetOf(*scroll);
  double clamped = std::min(std::max(at, next.lo), next.hi);
  if (std::abs(clamped - at) > 0.5) glide(*scroll, clamped, glideMs, true);
}

void WheelArea::glided(double ms) {
  double now = nowMs();
  // Only a step that is still pending, within notchPendingMs (360) of its firing, extends the
  // hold. A 500 ms glide holds input until now + 350 (share 0.7). Clearing pendingSince makes a
  // second call for the same step do nothing.
  if (now - gesture.pendingSince < gesture.tune.notchPendingMs) {
    gesture.holdUntil = std::max(gesture.holdUntil, now + ms * gesture.tune.glideHoldShare);
    gesture.pendingSince = WheelSteer::kNever;
  }
}

void WheelArea::glide(const appkit::NSScrollView& scroll, double to, double durationMs, bool sectionCurve) {
  // The clip view and its layer jump to `to` with implicit animations off. An additive translation
  // on the document layer then starts displaced by the jump and eases to zero, so the content
  // appears to slide.
  withoutActions([&] {
    auto clip = scroll.contentView();
    appkit::NSRect b = clip->bounds();
    double from = b.origin.y;
    double layerFrom = clip->layer() ? clip->layer()->bounds.origin.y : 0;
    clip->setBounds({{b.origin.x, to}, b.size});
    if (clip->layer()) clip->layer()->bounds.origin.y = to;
    auto document = scroll.documentView();
    // Nothing animates for a zero, negative or NaN duration, for a move of half a point or less,
    // or when there is no document view.
    if (!(durationMs > 0) || !(std::abs(to - from) > 0.5) || !document) return;
    document->setWantsLayer(true);
    double shift = clip->layer() ? clip->layer()->bounds.origin.y - layerFrom : 0;
    // If the layer origin did not measurably move, the shift comes from the offsets, with the sign
    // depending on whether the clip view is flipped.
    if (std::abs(shift) <= 0.5) shift = clip->isFlipped() ? to - from : from - to;
    auto travel = std::make_shared<appkit::CABasicAnimation>();
    travel->keyPath = "transform.translation.y";
    travel->fromValue = shift;
    travel->toValue = 0.0;
    travel->additive = true;
    travel->duration = durationMs / 1000;
    travel->fillMode = "backwards";
    // Cubic Bézier control points: one curve for section glides and another for notches.
    travel->timingFunction = sectionCurve ? std::array<double, 4>{0.5, 1.0, 0.89, 1.0} : std::array<double, 4>{0.25, 1.0, 0.5, 1.0};
    document->layer()->addAnimation(travel, "velto.glide." + std::to_string(++glideCount()));
  });
}

modules::ModuleDefinition WheelAreaModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::WheelAreaNative(), d);
  declared
      .implement("devWheel", [](std::string, double, double, std::vector<velto::Value::Object>, modules::Promise p) {
        // Always resolves with an error object here.
        p.resolve(velto::Value::object({{"error", "DEV builds only"}}));
      })
      .implement("glideScroll", [this](int64_t tag, double target, double ms) {
        auto scroll = WheelArea::scrollView(viewOf(*this, tag));
        if (!scroll) return;
        WheelArea::glide(*scroll, target, ms, true);
        // The area is found by walking up from the scroll view, not from the tag's view.
        if (auto area = WheelArea::nearestArea(scroll)) area->glided(ms);
      })
      .implement("steerScroll", [this](int64_t tag, double lo, double hi, double ms, bool forward, bool back) {
        auto scroll = WheelArea::scrollView(viewOf(*this, tag));
        auto area = scroll ? WheelArea::nearestArea(scroll) : nullptr;
        if (area) area->steer(scroll, WheelRange{lo, hi, forward, back}, ms);
      });
  d.view<WheelArea>([](modules::ViewBuilder<WheelArea>& v) { v.events({"onStep"}); });
  declared.finish();
  return d;
}

}  // namespace views
