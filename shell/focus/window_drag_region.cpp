/*
 * A runtime view class for the UI whose presses move their window, count as a click when the
 * region is clickable, and turn double-clicks into the system title-bar action or an
 * onRegionDoubleClick event. Presses arrive two ways: through an application-wide local monitor on
 * left mouse down and up, reinstalled whenever the view changes window, and through the class's
 * own mouseDown. pressPlace decides whether a press belongs to the region. press makes the window
 * key when needed, then dispatches to clickOrDrag, a double-click deferred to the mouse-up, or a
 * window drag. When the app is inactive, a region press is run again one main-queue turn later,
 * and frame changes refresh ServerWindowDrag.
 */
#include "shell/focus/window_drag_region.h"

#include <cmath>

#include "host/velto_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/drag_region.h"
#include "platform/appkit/scroll_view.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "shell/focus/server_window_drag.h"
#include "shell/views/outside_press_area.h"
#include "shell/views/view_support.h"

namespace {

using appkit::EventRef;
using appkit::NSEventType;
using appkit::NSPoint;
using appkit::ViewRef;
using appkit::WindowRef;
namespace Flags = appkit::NSEventModifierFlags;

// A process-wide count of presses handed to pressAfterAppKitActivates; it only grows, and
// activatingPresses reads it.
long& activating() {
  static long count = 0;
  return count;
}

WindowDragRegion& region(runtime::Object& o) { return dynamic_cast<WindowDragRegion&>(o); }

bool appActive() { return appkit::NSApplication::shared().isActive(); }

// The press lies on the window's top resize edge, not a corner of it.
bool onTitlebarTopEdge(appkit::NSWindow& window, appkit::NSView& frameView, NSPoint point) {
  // A band height of zero or less means the window has no top edge to test.
  double band = ServerWindowDrag::bandHeight(window);
  if (band <= 0) return false;
  appkit::NSRect bounds = frameView.bounds();
  // Only points within the band at the top of the frame view count; with a height of 500 and a
  // band of 5, y must be above 495.
  if (!bounds.contains(point) || point.y <= bounds.height() - band) return false;
  // The resize-direction method is private, so it is used only when the window offers it with the
  // "q" return type.
  if (!ServerWindowDrag::offersPrivateMethod(window, appkit::sel::resizeDirectionForMouseLocation, "q")) return false;
  long here = window.send(appkit::sel::resizeDirectionForMouseLocation, point);
  // The direction is compared with the one at the horizontal middle of the same row; a corner
  // reports a different direction from the middle, so only the edge between the corners matches.
  long middle = window.send(appkit::sel::resizeDirectionForMouseLocation, NSPoint{bounds.width() / 2, point.y});
  return here == middle;
}

bool movesWindowThrough(const appkit::NSView& view) {
  // Clip and scroll views always let the press through; any other view does only when it answers
  // mouseDownCanMoveWindow.
  return dynamic_cast<const appkit::NSClipView*>(&view) || dynamic_cast<const appkit::NSScrollView*>(&view) ||
         const_cast<appkit::NSView&>(view).send(appkit::sel::mouseDownCanMoveWindow);
}

void dragWindow(const WindowRef& window, const EventRef& press) {
  // The press loop brackets the drag, so the host sees one press from start to finish.
  VeltoHost::beginPressLoop("windowDragRegion");
  window->performWindowDragWithEvent(press);
  VeltoHost::endPressLoop();
}

}  // namespace

runtime::Class& WindowDragRegion::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("WindowDragRegion", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::mouseDownCanMoveWindow, [](runtime::Object&) { return true; });
    // After any frame size or origin change, the window's drag area kept by ServerWindowDrag is
    // refreshed.
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      views::callInherited(c, appkit::sel::setFrameSize, o, size);
      if (WindowRef window = region(o).window()) ServerWindowDrag::refresh(window);
    });
    c.method(appkit::sel::setFrameOrigin, [&c](runtime::Object& o, NSPoint origin) {
      views::callInherited(c, appkit::sel::setFrameOrigin, o, origin);
      if (WindowRef window = region(o).window()) ServerWindowDrag::refresh(window);
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      views::callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      region(o).movedToWindow();
    });
    // Presses that reach the view directly, rather than through the monitor.
    c.method(appkit::sel::mouseDown, [](runtime::Object& o, const EventRef& event) { region(o).mouseDownHere(event); });
    return c;
  }();
  return cls;
}

WindowDragRegion::WindowDragRegion(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

WindowDragRegion::~WindowDragRegion() { removeMonitor(); }

long WindowDragRegion::activatingPresses() { return activating(); }

void WindowDragRegion::removeMonitor() {
  if (monitor_) appkit::NSApplication::shared().removeMonitor(*monitor_);
  monitor_.reset();
}

// Each window change re-registers the view with ServerWindowDrag and discards the old monitor and
// any pending press state; a new monitor is installed only while the view is in a window.
void WindowDragRegion::movedToWindow() {
  auto self = std::static_pointer_cast<appkit::NSView>(shared_from_this());
  auto context = appContext();
  ServerWindowDrag::track(self, context.get());
  removeMonitor();
  doubleClickDown_.reset();
  pressAwaitingActivation_.reset();
  if (!window()) return;
  // Held weakly, so the monitor doesn't keep the view alive; once the view is gone, events pass
  // through untouched.
  std::weak_ptr<WindowDragRegion> weak = std::static_pointer_cast<WindowDragRegion>(self);
  monitor_ = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(NSEventType::leftMouseDown) | appkit::eventMask(NSEventType::leftMouseUp),
      [weak](const EventRef& event) -> EventRef {
        auto me = weak.lock();
        return me ? me->monitored(event) : event;
      });
}

EventRef WindowDragRegion::monitored(const EventRef& event) {
  if (!event) return event;
  WindowRef window = this->window();
  // A mouse-up is consumed only when a double-click press was deferred in this window, and the
  // up's own click count decides whether the action runs.
  if (event->type() == NSEventType::leftMouseUp) {
    long mine = window ? window->windowNumber() : 0;
    if (!doubleClickDown_ || event->windowNumber() != mine) return event;
    PressPlace place = *doubleClickDown_;
    doubleClickDown_.reset();
    VeltoHost::notePointer(event, "windowDragRegion");
    if (event->clickCount() == 2 && window) doubleClickAt(window, place, event->modifierFlags());
    return nullptr;
  }
  // Any mouse-down cancels a pending double-click and any press still waiting for activation.
  doubleClickDown_.reset();
  pressAwaitingActivation_.reset();
  std::optional<PressPlace> place = pressPlace(event);
  if (!place) return event;
  bool command = event->modifierFlags() & Flags::command;
  // With the app active or Command held, the press is handled here and swallowed; with no key
  // window and no Command, it goes on unhandled.
  if (appActive() || command) {
    if (!appkit::NSApplication::shared().keyWindow() && !command) return event;
    VeltoHost::notePointer(event, "windowDragRegion");
    // The outside-press areas are told here, because the press is consumed at this point.
    views::OutsidePressArea::tellAreas(event);
    press(event, *place, true);
    return nullptr;
  }
  // In an inactive app, only region presses are retried, and the event still goes on so the
  // toolkit can activate the app.
  if (*place == PressPlace::region) pressAfterAppKitActivates(event, *place);
  return event;
}

std::optional<WindowDragRegion::PressPlace> WindowDragRegion::pressPlace(const EventRef& event) {
  WindowRef window = this->window();
  if (!window || !event || event->windowNumber() != window->windowNumber()) return std::nullopt;
  // Hidden or fully transparent regions, and presses with Control held, are never taken.
  if (isHiddenOrHasHiddenAncestor() || alphaValue() <= 0 || (event->modifierFlags() & Flags::control)) return std::nullopt;
  ViewRef content = window->contentView();
  // The frame view is the content view's superview, so hit-testing from it covers the title bar as
  // well.
  ViewRef frameView = content ? content->superview() : nullptr;
  if (!frameView) return std::nullopt;
  NSPoint point = event->locationInWindow();
  // The frame view's superview coordinates are the window's.
  ViewRef hit = frameView->hitTest(point);
  if (!hit) return std::nullopt;
  // When the frame view itself is hit, only a double-click on the top resize edge counts.
  if (hit == frameView) {
    if (event->clickCount() >= 2 && onTitlebarTopEdge(*window, *frameView, frameView->convertPointFromView(point, nullptr)))
      return PressPlace::titlebarEdge;
    return std::nullopt;
  }
  if (!bounds().contains(convertPointFromView(point, nullptr))) return std::nullopt;
  // Subviews belong to the region only when it is clickable; otherwise only a hit on the region
  // itself counts.
  if (hit.get() == this || (clickable && hit->isDescendantOf(*this))) return PressPlace::region;
  auto* clip = dynamic_cast<appkit::NSClipView*>(hit.get());
  auto* parentClip = dynamic_cast<appkit::NSClipView*>(hit->superview().get());
  // A clip view, or the document view of a clip view, counts when it lies under the region's
  // superview and every view between them lets a press move the window.
  if (clip || (parentClip && parentClip->documentView() == hit)) {
    ViewRef container = superview();
    if (!container || !hit->isDescendantOf(*container)) return std::nullopt;
    for (ViewRef v = hit->superview(); v && v != container; v = v->superview())
      if (!movesWindowThrough(*v)) return std::nullopt;
    return PressPlace::region;
  }
  return std::nullopt;
}

void WindowDragRegion::press(const EventRef& event, PressPlace place, bool releaseFollows) {
  WindowRef window = this->window();
  if (!window) return;
  auto& app = appkit::NSApplication::shared();
  bool command = event->modifierFlags() & Flags::command;
  // The window is made key unless it is the key window or one of that window's parents, so a key
  // child window keeps its key status.
  if (appActive() && window->canBecomeKeyWindow() && !command) {
    WindowRef key = app.keyWindow();
    bool reaches = false;
    for (WindowRef w = key; w && !reaches; w = w->parentWindow()) reaches = w == window;
    if (!key || !reaches) window->makeKeyAndOrderFront(nullptr);
  }
  // Clickable regions decide between a click and a drag by the pointer's movement.
  if (clickable && place == PressPlace::region) return clickOrDrag(event, window);
  if (event->clickCount() == 2) {
    // A press from the monitor will be followed by its mouse-up through monitored, so the action
    // waits for that up's click count; other presses act at once.
    if (releaseFollows) {
      doubleClickDown_ = place;
      return;
    }
    doubleClickAt(window, place, event->modifierFlags());
    return;
  }
  dragWindow(window, event);
}

void WindowDragRegion::doubleClickAt(const WindowRef& window, PressPlace place, uint64_t modifierFlags) {
  // A title-bar edge always gets the system action; the region gets it only when
  // titleBarDoubleClick is set.
  if (place == PressPlace::titlebarEdge || titleBarDoubleClick) {
    doubleClick(window, modifierFlags);
  } else {
    onRegionDoubleClick(velto::Value::object());
  }
}

void WindowDragRegion::clickOrDrag(const EventRef& press, const WindowRef& window) {
  VeltoHost::beginPressLoop("windowDragRegion");
  auto& app = appkit::NSApplication::shared();
  // The stand-in's queue holds what the user did so far: an empty queue ends the wait (the
  // distant deadline of a held button is the test's next event, which has come by now).
  const uint64_t mask = appkit::eventMask(NSEventType::leftMouseUp) | appkit::eventMask(NSEventType::leftMouseDragged);
  // A drag starts after 3 points of movement: going from (10,10) to (12,12) is about 2.83, still a
  // click, while (10,13) is exactly 3 and starts a drag.
  NSPoint start = press->locationInWindow();
  while (EventRef event = app.nextEventMatchingMask(mask)) {
    // Events for other windows are skipped and don't end the loop.
    if (event->windowNumber() != window->windowNumber()) continue;
    if (event->type() == NSEventType::leftMouseUp) {
      VeltoHost::notePointer(event, "windowDragRegion");
      break;
    }
    NSPoint p = event->locationInWindow();
    if (std::hypot(p.x - start.x, p.y - start.y) >= 3) {
      window->performWindowDragWithEvent(press);
      VeltoHost::endPressLoop();
      return;
    }
  }
  // Reached on the mouse-up, or when the queue has nothing left; both count as a click.
  onRegionClick(velto::Value::object());
  VeltoHost::endPressLoop();
}

void WindowDragRegion::pressAfterAppKitActivates(const EventRef& event, PressPlace place) {
  ++activating();
  // The press is stored weakly. After one main-queue turn it runs only if no newer press or window
  // change has cleared it, and then only for a clickable region or while the left button (bit 0)
  // is still down.
  pressAwaitingActivation_ = event;
  std::weak_ptr<WindowDragRegion> weak = std::static_pointer_cast<WindowDragRegion>(
      std::static_pointer_cast<appkit::NSView>(shared_from_this()));
  dispatch::Queue::main().async([weak, event, place] {
    auto me = weak.lock();
    if (!me || me->pressAwaitingActivation_.lock() != event) return;
    me->pressAwaitingActivation_.reset();
    if (me->clickable || (appkit::NSEvent::pressedMouseButtons() & 1)) me->press(event, place, false);
  });
}

void WindowDragRegion::mouseDownHere(const EventRef& event) {
  // A direct mouseDown replaces any press still waiting for activation.
  pressAwaitingActivation_.reset();
  if (std::optional<PressPlace> place = pressPlace(event)) return press(event, *place, false);
  views::callInherited(runtimeClass(), appkit::sel::mouseDown, *this, event);
}

void WindowDragRegion::doubleClick(const WindowRef& window, uint64_t modifierFlags) {
  if (!window) return;
  ViewRef content = window->contentView();
  ViewRef frameView = content ? content->superview() : nullptr;
  // The frame view's private double-click handler is used when it offers one with the "v" return
  // type.
  if (frameView && ServerWindowDrag::offersPrivateMethod(*frameView, appkit::sel::handlePossibleDoubleClickWithModifiers, "v")) {
    frameView->send(appkit::sel::handlePossibleDoubleClickWithModifiers, modifierFlags);
    return;
  }
  // Otherwise the global defaults decide: "Minimize" minimizes, "None" does nothing, "Fill" fills
  // when the window supports it, and any other string zooms.
  foundation::UserDefaults global("NSGlobalDomain");
  velto::Value action = global.objectForKey("AppleActionOnDoubleClick");
  if (action.isString()) {
    const std::string& name = action.asString();
    if (name == "Minimize") return window->send(appkit::sel::performMiniaturize, nullptr);
    if (name == "None") return;
    if (name == "Fill" && window->responds(appkit::sel::zoomFill)) return window->send(appkit::sel::zoomFill, nullptr);
    return window->send(appkit::sel::performZoom, nullptr);
  }
  // The boolean key is read only when no string action is set; when it is absent or false, the
  // window zooms.
  velto::Value miniaturize = global.objectForKey("AppleMiniaturizeOnDoubleClick");
  if (miniaturize.isBool() && miniaturize.asBool()) return window->send(appkit::sel::performMiniaturize, nullptr);
  window->send(appkit::sel::performZoom, nullptr);
}
