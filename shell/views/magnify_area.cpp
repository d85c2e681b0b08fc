/*
 * Routes trackpad pinches to one owner for each gesture. A single application monitor passes every
 * magnify event to route, which at the begin phase picks a peek stage whose card is under the
 * pointer, else the innermost enabled MagnifyArea holding the hit view, and records it in a
 * process-wide Routing record. Later phases of that gesture go to the recorded owner with the
 * running magnification total, and the record is cleared on end or cancel. Events that reach an
 * owner are swallowed; the rest pass on.
 */
#include "shell/views/magnify_area.h"

#include "shell/declarations.h"
#include "shell/views/peek_stage_targets.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

// State of the one gesture in progress, shared by every area. The owner and stage are held weakly,
// so one freed mid-gesture stops hearing events, while claimed still swallows the rest of that
// gesture.
struct Routing {
  WeakViewSet<MagnifyArea> areas;
  std::weak_ptr<PeekStage> peek;
  std::weak_ptr<MagnifyArea> owner;
  // True from a begin that found an owner until that gesture's end or cancel.
  bool claimed = false;
  // Sum of the magnification deltas since the last begin.
  double total = 0;
};
Routing& routing() {
  static auto* r = new Routing();
  return *r;
}

// Phases are bit flags; this is true when any bit of `bit` is set in phase.
bool has(appkit::NSEventPhase phase, appkit::NSEventPhase bit) {
  return (static_cast<uint32_t>(phase) & static_cast<uint32_t>(bit)) != 0;
}

// Half-open test: with origin.x 0 and width 10, x = 10 is outside.
bool inside(appkit::NSPoint p, appkit::NSRect r) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
}

// Walks the stages in registry order and returns the first one that is in this window, visible,
// taking gestures, in a moving or open phase, and showing its card under the point.
std::shared_ptr<PeekStage> stageAt(const appkit::WindowRef& window, appkit::NSPoint location) {
  for (const auto& stage : PeekStage::stages()) {
    appkit::ViewRef view = stage->view();
    if (!view || view->window() != window || view->isHiddenOrHasHiddenAncestor() || !stage->gestures()) continue;
    PeekPhase phase = stage->phase();
    if (phase != PeekPhase::entering && phase != PeekPhase::open && phase != PeekPhase::gesture &&
        phase != PeekPhase::settling)
      continue;
    // location is in window coordinates; converting from no view puts it in the stage view's
    // space.
    appkit::NSPoint p = view->convertPointFromView(location, nullptr);
    if (inside(p, stage->shownCard()) || (stage->warpingEntrance() && inside(p, stage->geometryCard()))) return stage;
  }
  return nullptr;
}

// Of the enabled areas in the window that hold the hit view, the innermost (nested areas: the one
// inside all the others).
std::shared_ptr<MagnifyArea> areaAt(const appkit::WindowRef& window, appkit::NSPoint location) {
  appkit::ViewRef hit = hitInWindow(window, location);
  if (!hit) return nullptr;
  std::shared_ptr<MagnifyArea> found;
  for (const auto& area : routing().areas.live()) {
    if (!area->enabled || area->window() != window || area->isHiddenOrHasHiddenAncestor()) continue;
    // Only the hit view itself or its ancestors qualify.
    if (hit.get() != area.get() && !hit->isDescendantOf(*area)) continue;
    // All qualifying areas lie on the hit view's ancestor chain, so replacing found with any area
    // inside it ends on the innermost, whatever order live() yields.
    if (!found || area->isDescendantOf(*found)) found = area;
  }
  return found;
}

}  // namespace

runtime::Class& MagnifyArea::runtimeClass() {
  // Defined once, on first use, with the areas set that areaAt walks.
  static runtime::Class& cls = defineKeptInWindowClass<MagnifyArea>("VeltoMagnifyArea", routing().areas);
  return cls;
}

MagnifyArea::MagnifyArea(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  // Each new area asks for the monitor; the static installedIn is the record
  // monitorOncePerApplication is handed for that.
  installMagnifyMonitor();
}

void MagnifyArea::installMagnifyMonitor() {
  static std::weak_ptr<appkit::NSApplication> installedIn;
  monitorOncePerApplication(
      installedIn, appkit::eventMask(appkit::NSEventType::magnify),
      [](const appkit::EventRef& event) -> appkit::EventRef {
        EventPlace place = placeOfEvent(*event);
        // Returning nullptr from a local monitor swallows the event; returning it lets it go on.
        return route(place.window, place.location, event->phase(), event->magnification()) ? nullptr : event;
      });
}

bool MagnifyArea::route(const appkit::WindowRef& window, appkit::NSPoint location, appkit::NSEventPhase phase,
                        double magnification) {
  using P = appkit::NSEventPhase;
  Routing& r = routing();
  // A pinch that began over no owner is never taken mid-way, even if the pointer later moves over
  // an area.
  if (!has(phase, P::began)) {
    if (!r.claimed) return false;
  } else {
    std::shared_ptr<PeekStage> stage = window ? stageAt(window, location) : nullptr;
    // Areas are searched only when no stage is under the pointer, so at most one of peek and owner
    // is set.
    std::shared_ptr<MagnifyArea> area = !stage && window ? areaAt(window, location) : nullptr;
    r.peek = stage;
    r.owner = area;
    r.total = 0;
    r.claimed = stage || area;
    if (!r.claimed) return false;
  }
  // Deltas accumulate: began 0.1, changed 0.05, changed -0.02 are reported as 0.1, 0.15 and 0.13.
  r.total += magnification;
  // ended wins over cancelled, cancelled over began, and any other phase counts as "changed".
  const char* name = has(phase, P::ended)       ? "ended"
                     : has(phase, P::cancelled) ? "cancelled"
                     : has(phase, P::began)     ? "began"
                                                : "changed";
  if (auto stage = r.peek.lock()) {
    stage->magnify(name, r.total);
  } else if (auto owner = r.owner.lock()) {
    owner->onMagnify(velto::Value::object({{"phase", name}, {"magnification", r.total}}));
  }
  // The record is cleared only after the last event has been delivered, so the owner still hears
  // the end; total is reset at the next begin.
  if (has(phase, P::ended) || has(phase, P::cancelled)) {
    r.peek.reset();
    r.owner.reset();
    r.claimed = false;
  }
  return true;
}

modules::ModuleDefinition MagnifyAreaModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::MagnifyAreaNative(), d);
  // devMagnify always answers with this error object here.
  declared.implement("devMagnify", [](std::string, double, double, std::vector<velto::Value::Object>) {
    return velto::Value::Object{{"error", "DEV builds only"}};
  });
  d.view<MagnifyArea>([](modules::ViewBuilder<MagnifyArea>& v) {
    v.prop("enabled", [](MagnifyArea& view, bool on) { view.enabled = on; });
    v.events({"onMagnify"});
  });
  declared.finish();
  return d;
}

}  // namespace views
