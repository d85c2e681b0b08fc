/*
 * Gives NSView and NSWindow their private drag-region methods through the runtime, and keeps each
 * window's built region in a process-wide map keyed by window number. A view's update message
 * rebuilds its window's region. It walks the shown subviews of the frame view and gathers their
 * opaque rects, clipped to the title-bar band. A window's region query builds the region on first
 * use if no update came yet, and returns a copy clipped to the rect asked for. The counters and
 * overrides here are the state that the testing functions read and set.
 */
#include "platform/appkit/drag_region.h"

#include <algorithm>
#include <map>

#include "platform/appkit/application.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/runtime/class.h"

namespace appkit {
namespace {

// Function-local statics are created on first use, so they are ready whenever any caller reaches
// them.
std::optional<OperatingSystemVersion>& versionOverride() {
  static std::optional<OperatingSystemVersion> version;
  return version;
}
bool& skyLightAvailable() {
  static bool available = true;
  return available;
}
int& rebuilds() {
  static int count = 0;
  return count;
}
int& systemDrags() {
  static int count = 0;
  return count;
}

// The region each window built last, by window number (the window server keeps it per window).
std::map<long, CGSRegion>& regions() {
  // Kept on the heap and never freed, so regions stay reachable during static destruction.
  static auto* map = new std::map<long, CGSRegion>();
  return *map;
}

// The title-bar band is the frame's height minus the content layout height: a 500-point frame with
// a 472-point layout gives 28. It is clamped at 0 when the layout is taller.
double bandHeight(NSWindow& window) {
  return std::max(0.0, window.frame().height() - window.contentLayoutRect().height());
}

// Every shown view below the frame view adds the part of its opaque rect that lies in the band.
void collect(const ViewRef& view, NSRect band, std::vector<NSRect>& rects) {
  for (const ViewRef& subview : view->subviews()) {
    // A hidden view is skipped along with everything below it, while a shown view with an empty
    // opaque rect is still descended into.
    if (subview->isHidden()) continue;
    NSRect opaque = subview->send(sel::opaqueRectForWindowMoveWhenInTitlebar);
    if (!opaque.isEmpty()) {
      // A nullptr target converts to window coordinates, and the result is then clipped to the
      // band.
      NSRect inWindow = subview->convertRectToView(opaque, nullptr).intersection(band);
      if (!inWindow.isEmpty()) rects.push_back(inWindow);
    }
    collect(subview, band, rects);
  }
}

CGSRegion build(NSWindow& window) {
  CGSRegion region;
  ViewRef frameView = window.frameView();
  if (!frameView) return region;
  double b = bandHeight(window);
  NSRect bounds = frameView->bounds();
  if (b <= 0) return region;
  // The band is the top strip of the frame view: bounds of 800 by 500 with b = 28 give the rect
  // (0, 472, 800, 28).
  collect(frameView, NSRect::make(0, bounds.height() - b, bounds.width(), b), region.rects);
  return region;
}

CGSRegionEnumeratorState* regionEnumerator(CGSRegion* region) {
  if (!region) return nullptr;
  // The enumerator copies the rects, so a rebuild during a walk does not disturb it;
  // releaseRegionEnumerator must free it.
  return new CGSRegionEnumeratorState{region->rects, 0};
}
const NSRect* nextRect(CGSRegionEnumeratorState* enumerator) {
  // Returns null once every rect has been handed out.
  if (!enumerator || enumerator->next >= enumerator->rects.size()) return nullptr;
  return &enumerator->rects[enumerator->next++];
}
void releaseRegionEnumerator(CGSRegionEnumeratorState* enumerator) { delete enumerator; }

}  // namespace

std::optional<SkyLightFunctions> openSkyLight(std::string_view path) {
  // Answers only for the exact framework path, and only while a test has not taken it away.
  if (path != kSkyLightPath || !skyLightAvailable()) return std::nullopt;
  return SkyLightFunctions{regionEnumerator, nextRect, releaseRegionEnumerator};
}

OperatingSystemVersion operatingSystemVersion() {
  return versionOverride().value_or(OperatingSystemVersion{27, 2, 0});
}

// Compares major, then minor, then patch: 27.2.0 against 27.1.5 differs at minor, 2 > 1, so the
// result is true.
bool isOperatingSystemAtLeastVersion(OperatingSystemVersion wanted) {
  OperatingSystemVersion v = operatingSystemVersion();
  if (v.majorVersion != wanted.majorVersion) return v.majorVersion > wanted.majorVersion;
  if (v.minorVersion != wanted.minorVersion) return v.minorVersion > wanted.minorVersion;
  return v.patchVersion >= wanted.patchVersion;
}

void defineViewDragRegionMethods(runtime::Class& c) {
  // A plain view takes its presses; the frame view and the title bar let them move the window.
  c.method(sel::mouseDownCanMoveWindow, [](runtime::Object&) { return false; });
  // Each named class is created under c and answers true, while every other view answers false.
  for (const char* name : {"NSThemeFrame", "NSTitlebarContainerView", "NSTitlebarView"})
    runtime::Class::named(name, &c).method(sel::mouseDownCanMoveWindow, [](runtime::Object&) { return true; });
  // A see-through title bar over full-size content lets presses through to the content below,
  // except on its buttons.
  auto inherited = *c.instanceMethod(sel::hitTest.name)->implementation().as<ViewRef(NSPoint)>();
  for (const char* name : {"NSTitlebarContainerView", "NSTitlebarView"})
    runtime::Class::named(name, &c).method(sel::hitTest, [inherited](runtime::Object& o, NSPoint point) -> ViewRef {
      ViewRef hit = inherited(o, point);
      auto& view = static_cast<NSView&>(o);
      WindowRef window = view.window();
      // Returns no view only when the title-bar view itself was hit, not one of its buttons, and
      // the window is both transparent-titled and full-size-content.
      if (hit.get() == &view && window && window->titlebarAppearsTransparent &&
          (window->styleMask() & NSWindowStyleMask::fullSizeContentView))
        return nullptr;
      return hit;
    });
  c.method(sel::opaqueRectForWindowMoveWhenInTitlebar, [](runtime::Object& o) {
    auto& view = static_cast<NSView&>(o);
    // A view whose presses move the window blocks nothing, so its opaque rect is empty.
    if (view.send(sel::mouseDownCanMoveWindow)) return NSRect{};
    return view.bounds();
  });
  c.method(sel::updateDragRegionForHiddenStateChange, [](runtime::Object& o) {
    WindowRef window = static_cast<NSView&>(o).window();
    if (!window) return;
    ++rebuilds();
    // Replaces whatever region this window had, and counts one rebuild.
    regions()[window->windowNumber()] = build(*window);
  });
}

void defineWindowDragRegionMethods(runtime::Class& c) {
  c.method(sel::regionForOpaqueViewsBlockingDraggableFrame, [](runtime::Object& o, NSRect rect) -> CGSRegion* {
    auto& window = static_cast<NSWindow&>(o);
    auto& map = regions();
    auto built = map.find(window.windowNumber());
    // Built lazily on first query and kept until the next update message replaces it.
    if (built == map.end()) built = map.emplace(window.windowNumber(), build(window)).first;
    // The clipped copy lives beside the built one, as long as the window's region does.
    static std::map<long, CGSRegion> clipped;
    CGSRegion& answer = clipped[window.windowNumber()];
    answer.rects.clear();
    for (const NSRect& r : built->second.rects)
      if (NSRect part = r.intersection(rect); !part.isEmpty()) answer.rects.push_back(part);
    return &answer;
  });
  c.method(sel::performWindowDragWithCompletion,
           [](runtime::Object&, const EventRef&, std::function<void(bool)> completion) {
             // Every drag reports false, and always on a later turn of the main queue, never
             // before this call returns.
             ++systemDrags();
             // The system hands the press back on a later turn (the test's pointer decides
             // whether the button is still down by then).
             dispatch::Queue::main().async([completion = std::move(completion)] {
               if (completion) completion(false);
             });
           });
  // Replaced only if NSWindow defines the method itself; the replacement just counts the drag.
  if (runtime::Method* drag = c.ownMethod(sel::performWindowDragWithEvent.name))
    drag->setImplementation(runtime::AnyImplementation::of<void(const EventRef&)>(
        [](runtime::Object&, const EventRef&) { ++systemDrags(); }));
}

namespace testing {
// Passing no version makes the default version the answer again.
void setOperatingSystemVersion(std::optional<OperatingSystemVersion> version) { versionOverride() = version; }
void setSkyLightAvailable(bool available) { skyLightAvailable() = available; }
int dragRegionRebuilds() { return rebuilds(); }
int windowServerDrags() { return systemDrags(); }
}  // namespace testing

}  // namespace appkit
