// The application-wide input monitors of the engine page views and the command-wheel exchange
// with the page script. Everything here runs on the main thread, inside the application's event
// delivery or a page message.
#include "host/page_view/input_monitors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/log.h"
#include "host/page_view/page_message_targets.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/window.h"

using appkit::EventRef;
using appkit::NSEvent;
using appkit::NSEventPhase;
using appkit::NSEventType;
using appkit::NSPoint;
using appkit::ViewRef;
using appkit::WindowRef;
using velto::Value;

namespace {

constexpr double kPrewarmInterval = 0.1;    // seconds between prewarms of one display
constexpr double kTouchWindow = 0.5;        // touches this recent make a beginning scroll a trackpad's
constexpr double kCreditLife = 0.5;         // seconds a wheel step waits for the page's report
// The most wheel steps one view keeps waiting; offering another drops the oldest.
constexpr size_t kCreditLimit = 64;
// Seconds during which armCommandWheel doesn't tell the same view again.
constexpr double kRearmInterval = 1.0;
// Points of scroll one zoom step needs.
constexpr double kZoomStepPoints = 30;
constexpr double kLinesToPoints = 30;       // one notch of a mouse wheel is one zoom step
constexpr int kRegistryDepth = 4;           // the device's entry and up to three parents
constexpr uint16_t kCommandKeyCode = 55;

// All monitor state lives in the one shared object.
VeltoInputMonitors& state() { return VeltoInputMonitors::shared(); }

bool hasCommand(uint64_t flags) { return (flags & appkit::NSEventModifierFlags::command) != 0; }

// The view must already be held by a shared pointer for this to work.
std::shared_ptr<VeltoWebView> selfRef(VeltoWebView& view) {
  return std::static_pointer_cast<VeltoWebView>(view.shared_from_this());
}

std::string describe(NSPoint p) {
  char text[64];
  std::snprintf(text, sizeof text, "{%g, %g}", p.x, p.y);
  return text;
}

std::string describe(const ViewRef& view) { return view ? "<" + view->objectClass().name() + ">" : "nil"; }

// The first of the application's windows, front to back, that is visible, takes mouse events and
// whose frame holds the screen point.
WindowRef appWindowAt(NSPoint onScreen) {
  for (const auto& window : appkit::NSApplication::shared().orderedWindows())
    if (window && window->isVisible() && !window->ignoresMouseEvents && window->frame().contains(onScreen))
      return window;
  return nullptr;
}

// The hit view of the window's content at a window point.
ViewRef hitAt(const WindowRef& window, NSPoint inWindow) {
  // hitTest takes a point in the coordinates of the content view's superview, so the window point
  // is converted there when a superview exists.
  ViewRef content = window ? window->contentView() : nullptr;
  if (!content) return nullptr;
  ViewRef above = content->superview();
  return content->hitTest(above ? above->convertPointFromView(inWindow, nullptr) : inWindow);
}

// The engine page view, or a view that zooms by ⌘-scroll itself, at or above the hit view.
ViewRef zoomTargetAbove(ViewRef view) {
  // Walks up the superview chain; the first qualifying view wins, so a page view nested in another
  // zooming view takes the zoom.
  for (; view; view = view->superview()) {
    if (runtime::as<VeltoWebView>(view)) return view;
    if (view->respondsToSelector(velto_input_sel::zoomByCommandScroll.name)) return view;
  }
  return nullptr;
}

ViewRef zoomTargetAt(const WindowRef& window, NSPoint inWindow) { return zoomTargetAbove(hitAt(window, inWindow)); }

bool hasPhase(NSEventPhase phase) { return phase != NSEventPhase::none; }
bool beginning(NSEventPhase phase) { return phase == NSEventPhase::began || phase == NSEventPhase::mayBegin; }

// Whether a class chain of the device registry names a trackpad; asked once per sender.
bool senderIsTrackpad(uint64_t sender) {
  // Answers are cached per sender in a list that is never pruned.
  auto& s = state();
  for (const auto& [id, answer] : s.trackpadSenders)
    if (id == sender) return answer;
  bool trackpad = false;
  // Without a registry hook no sender counts as a trackpad.
  if (auto& classes = VeltoInputMonitors::hooks().registryClasses) {
    std::vector<std::string> chain = classes(sender);
    // Names run from the device's own entry outward; only the first four are read. A name
    // containing Trackpad answers yes, and one containing EventDriver ends the search with no,
    // even if Trackpad comes later.
    int depth = 0;
    for (const auto& name : chain) {
      if (depth++ == kRegistryDepth) break;
      if (name.find("Trackpad") != std::string::npos) {
        trackpad = true;
        break;
      }
      if (name.find("EventDriver") != std::string::npos) break;
    }
  }
  s.trackpadSenders.emplace_back(sender, trackpad);
  return trackpad;
}

bool deviceIsTrackpad(const NSEvent& event) {
  auto& s = state();
  // Any value other than -1 forces the answer while devScrollZoom sends a test event.
  if (s.testTrackpad != -1) return s.testTrackpad == 1;
  auto& senderOf = VeltoInputMonitors::hooks().senderOf;
  std::optional<uint64_t> sender = senderOf ? senderOf(event) : std::nullopt;
  // An event whose sender can't be read is not from a trackpad.
  return sender && senderIsTrackpad(*sender);
}

bool scrollFromTrackpad(const NSEvent& event) {
  auto& s = state();
  NSEventPhase phase = event.phase();
  bool trackpad;
  // A beginning with two or more fingers touching within the last half second is a trackpad at
  // once. An event without a phase is a plain wheel, and the device is asked only otherwise.
  if (beginning(phase) && s.touching >= 2 && event.timestamp() - s.touchedAt < kTouchWindow) trackpad = true;
  else if (!hasPhase(phase)) trackpad = false;
  else trackpad = deviceIsTrackpad(event);
  // A gesture keeps the answer of its beginning.
  if (!beginning(phase)) trackpad = trackpad || s.gestureTrackpad;
  // With neither phase nor momentum phase the event is a plain wheel tick, which never inherits a
  // gesture's answer.
  if (!hasPhase(phase) && !hasPhase(event.momentumPhase())) trackpad = false;
  s.gestureTrackpad = trackpad;
  return trackpad;
}

double scrollDelta(const NSEvent& event) {
  // Imprecise deltas are in lines, so one notch of 1 line becomes a full 30-point step.
  return event.hasPreciseScrollingDeltas() ? event.scrollingDeltaY() : event.scrollingDeltaY() * kLinesToPoints;
}

void noteMiss(std::string text) {
  auto& s = state();
  // Miss reasons are kept only while a test event is being sent.
  if (s.testTrackpad != -1) s.testMiss = std::move(text);
}

// Adds a delta to the one accumulator; answers +1 or −1 once it holds a full step, else 0.
int accumulate(double dy) {
  auto& s = state();
  // zoomScrolls counts every delta, whether or not it completes a step.
  s.zoomScrolls++;
  s.accumulator += dy;
  if (std::abs(s.accumulator) < kZoomStepPoints) return 0;
  int step = s.accumulator > 0 ? 1 : -1;
  // The remainder is dropped, not carried: 45 points give one step and leave 0, not 15.
  s.accumulator = 0;
  return step;
}

// Returning the event lets it through and returning null swallows it. A scroll without ⌘, or one
// from a trackpad, disarms every page and passes on.
EventRef onScroll(const EventRef& event) {
  auto& s = state();
  // This reason is set first and overwritten by whichever later check refuses the event.
  noteMiss("not a zoom (a trackpad gesture, or no \u2318)");
  bool trackpad = scrollFromTrackpad(*event);
  if (!hasCommand(event->modifierFlags()) || trackpad) {
    VeltoWebView::disarmCommandWheels();
    return event;
  }
  if (!VeltoWebView::commandScrollZoomEnabled()) {
    noteMiss("\u2318-scroll zoom is off in Settings");
    return event;
  }
  // An event without a window gives a screen location, so the topmost app window under it is found
  // and the point converted into that window.
  WindowRef window = event->windowNumber() ? appkit::NSWindow::withNumber(event->windowNumber()) : nullptr;
  NSPoint point = event->locationInWindow();
  if (!window) {
    window = appWindowAt(point);
    if (window) point = window->convertPointFromScreen(point);
  }
  ViewRef hit = hitAt(window, point);
  ViewRef target = zoomTargetAbove(hit);
  auto page = runtime::as<VeltoWebView>(target);
  // Another engine's view zooms itself; an engine page zooms once it has a tab.
  if (target && (!page || page->tab())) {
    // A new gesture starts from an empty accumulator.
    if (event->phase() == NSEventPhase::began) s.accumulator = 0;
    // Counting candidates lets devScrollZoom tell that this monitor took the event as a zoom.
    s.zoomCandidates++;
    double dy = scrollDelta(*event);
    if (!page) {
      // Another engine's view gets only whole steps through its selector, and the event is
      // swallowed either way.
      if (int step = accumulate(dy)) target->send(velto_input_sel::zoomByCommandScroll, static_cast<long>(step));
      return nullptr;
    }
    // The page script sees the wheel first and reports whether it handled it.
    if (page->runsPageScript()) {
      // The event goes on to the page, and the step waits as a credit until the page reports on
      // it.
      page->offerCommandWheel(dy);
      return event;
    }
    // A page that runs no page script (not http, https or file) zooms at once.
    page->zoomByScroll(dy);
    return nullptr;
  }
  noteMiss("not over a page: window " + std::to_string(window ? window->windowNumber() : 0) + " " + describe(point) +
           ", hit " + describe(hit));
  return event;
}

EventRef onFlags(const EventRef& event) {
  auto& s = state();
  // devScrollZoom reads commandHeld back to check that a flags event was seen.
  s.commandHeld = hasCommand(event->modifierFlags());
  if (!s.commandHeld) {
    VeltoWebView::disarmCommandWheels();
    return event;
  }
  if (!VeltoWebView::commandScrollZoomEnabled()) return event;
  // While devScrollZoom sends a flags event, testPointer stands for the pointer position.
  NSPoint pointer = s.testPointer ? *s.testPointer : NSEvent::mouseLocation();
  if (WindowRef window = appWindowAt(pointer)) {
    auto page = runtime::as<VeltoWebView>(zoomTargetAt(window, window->convertPointFromScreen(pointer)));
    // Only a page with a tab that runs page script is armed.
    if (page && page->tab() && page->runsPageScript()) page->armCommandWheel();
  }
  return event;
}

EventRef onGesture(const EventRef& event) {
  auto& s = state();
  // scrollFromTrackpad reads this finger count and time when a scroll begins.
  s.touching = event->touchingCount();
  s.touchedAt = event->timestamp();
  return event;
}

bool leftPress(NSEventType type) { return type == NSEventType::leftMouseDown || type == NSEventType::leftMouseUp; }

EventRef onPrewarmEvent(const EventRef& event) {
  auto& hooks = VeltoInputMonitors::hooks();
  // Checked in order: an event the views skip passes untouched, and one swallowed ahead of a
  // switch is dropped. Only left-button downs and ups reveal and prewarm.
  if (hooks.skipsEventMonitors && hooks.skipsEventMonitors(*event)) return event;
  if (hooks.swallowsAheadOfSwitch && hooks.swallowsAheadOfSwitch(*event)) return nullptr;
  if (leftPress(event->type())) {
    if (hooks.revealForPress) hooks.revealForPress(*event);
    VeltoWebView::prewarmForMouseEvent(event);
  }
  return event;
}

void dropStale(std::deque<VeltoInputMonitors::Credit>& credits, double now) {
  while (!credits.empty() && now - credits.front().at > kCreditLife) credits.pop_front();
}

VeltoInputMonitors::Credits* creditsOf(VeltoWebView& view, bool create) {
  auto& all = state().credits;
  // Entries of views that are gone are removed on every lookup; create adds an entry for a view
  // that has none.
  std::erase_if(all, [](const auto& c) { return c.view.expired(); });
  for (auto& c : all)
    if (c.view.lock().get() == &view) return &c;
  if (!create) return nullptr;
  all.push_back({selfRef(view), {}});
  return &all.back();
}

}  // namespace

VeltoInputMonitors& VeltoInputMonitors::shared() {
  // Allocated once and never freed, so no destructor runs at exit.
  static auto* monitors = new VeltoInputMonitors();
  return *monitors;
}

// The default hooks forward to the page-view statics; hooks() hands out a mutable reference, so
// entries can be replaced.
VeltoInputMonitors::Hooks VeltoInputMonitors::builtHooks() {
  Hooks hooks;
  hooks.skipsEventMonitors = [](const NSEvent& event) { return VeltoWebView::skipsEventMonitors(event); };
  hooks.swallowsAheadOfSwitch = [](const NSEvent& event) { return VeltoWebView::swallowsAheadOfSwitch(event); };
  hooks.revealForPress = [](const NSEvent& event) {
    // The hook receives a reference; shared_from_this recovers the owning pointer, so the event
    // must be held by one.
    VeltoWebView::revealForPress(std::static_pointer_cast<NSEvent>(const_cast<NSEvent&>(event).shared_from_this()));
  };
  hooks.installRevealGuards = [] { VeltoWebView::installRevealGuards(); };
  return hooks;
}

VeltoInputMonitors::Hooks& VeltoInputMonitors::hooks() {
  static auto* hooks = new Hooks(builtHooks());
  return *hooks;
}

void VeltoWebView::installSwitchPrewarm() {
  auto& s = state();
  // Installs only once. The single local monitor covers mouse, key, flags, scroll and gesture
  // events.
  if (s.prewarmInstalled) return;
  s.prewarmInstalled = true;
  if (auto& guards = VeltoInputMonitors::hooks().installRevealGuards) guards();
  using appkit::eventMask;
  uint64_t mask = 0;
  for (NSEventType type :
       {NSEventType::leftMouseDown, NSEventType::leftMouseUp, NSEventType::leftMouseDragged,
        NSEventType::rightMouseDown, NSEventType::rightMouseUp, NSEventType::rightMouseDragged,
        NSEventType::otherMouseDown, NSEventType::otherMouseUp, NSEventType::otherMouseDragged,
        NSEventType::mouseMoved, NSEventType::keyDown, NSEventType::keyUp, NSEventType::flagsChanged,
        NSEventType::scrollWheel, NSEventType::rotate, NSEventType::magnify, NSEventType::smartMagnify,
        NSEventType::swipe})
    mask |= eventMask(type);
  s.prewarmMonitor = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(mask, onPrewarmEvent);
}

void VeltoWebView::installScrollZoom() {
  // The page's report of each offered wheel step comes back as a page message.
  PageMessageTargets().commandWheel = [](VeltoWebView& view, const Value& body) { view.commandWheelFromPage(body); };
  auto& s = state();
  if (s.zoomInstalled) return;
  s.zoomInstalled = true;
  using appkit::eventMask;
  auto& app = appkit::NSApplication::shared();
  uint64_t gestures = eventMask(NSEventType::gesture) | eventMask(NSEventType::beginGesture) |
                      eventMask(NSEventType::endGesture) | eventMask(NSEventType::magnify) |
                      eventMask(NSEventType::rotate) | eventMask(NSEventType::swipe) |
                      eventMask(NSEventType::smartMagnify);
  // Gesture events track touches, flag changes arm or disarm pages, and scroll events zoom.
  s.touchMonitor = app.addLocalMonitorForEventsMatchingMask(gestures, onGesture);
  s.flagsMonitor = app.addLocalMonitorForEventsMatchingMask(eventMask(NSEventType::flagsChanged), onFlags);
  s.scrollMonitor = app.addLocalMonitorForEventsMatchingMask(eventMask(NSEventType::scrollWheel), onScroll);
}

bool VeltoWebView::prewarmForMouseEvent(const EventRef& event) {
  // At most one prewarm per display every 0.1 s; windows without a screen share one entry marked
  // noScreen. Returns whether wakeFrames was sent.
  if (!event || !event->windowNumber()) return false;
  WindowRef window = appkit::NSWindow::withNumber(event->windowNumber());
  if (!window) return false;
  auto& s = state();
  appkit::ScreenRef screen = window->screen();
  // Entries of screens that are gone are removed; noScreen entries stay.
  std::erase_if(s.prewarms, [](const auto& p) { return !p.noScreen && p.screen.expired(); });
  auto last = std::find_if(s.prewarms.begin(), s.prewarms.end(), [&](const auto& p) {
    return screen ? (!p.noScreen && p.screen.lock() == screen) : p.noScreen;
  });
  // Presses at 1.00 s and 1.05 s on one display prewarm once, and one at 1.11 s prewarms again.
  if (last != s.prewarms.end() && event->timestamp() - last->at < kPrewarmInterval) return false;

  std::vector<std::shared_ptr<VeltoWebView>> pages;
  for (const auto& view : velto_web_view::LiveViews())
    if (view->window() == window && !view->isHiddenOrHasHiddenAncestor()) pages.push_back(view);
  for (const auto& view : pages) {
    NSPoint local = view->convertPointFromView(event->locationInWindow(), nullptr);
    // A press over any visible page view prewarms nothing.
    if (view->bounds().contains(local)) return false;  // the press is on a page
  }
  // Only the first view that can wake frames is sent wakeFrames, and the display's time is then
  // stamped.
  for (const auto& view : pages) {
    if (!view->canWakeFrames()) continue;
    view->callFrame("", "wakeFrames", "{}");
    // The first prewarm of a display adds its entry; later ones move its time.
    if (last == s.prewarms.end()) s.prewarms.push_back({screen, !screen, event->timestamp()});
    else last->at = event->timestamp();
    return true;
  }
  return false;
}

bool VeltoWebView::runsPageScript() const {
  if (!tab_) return false;
  const std::string& url = tab_->url();
  return url.starts_with("https:") || url.starts_with("http:") || url.starts_with("file:");
}

bool VeltoWebView::canWakeFrames() const {
  // Frames are woken only in a visible, unfrozen, open, undiscarded, shown tab that runs page
  // script.
  return tab_ && visible_ && !frozen_ && !tab_->closed() && !tab_->discarded() && !isHidden() && runsPageScript();
}

void VeltoWebView::armCommandWheel() {
  auto& armed = state().armed;
  std::erase_if(armed, [](const auto& a) { return a.view.expired(); });
  double now = appkit::CACurrentMediaTime();
  auto it = std::find_if(armed.begin(), armed.end(), [&](const auto& a) { return a.view.lock().get() == this; });
  // Arming at 0.0 s and 0.8 s tells the page once, and arming at 1.2 s tells it again;
  // disarmCommandWheels empties the list, so the next arm always tells.
  if (it != armed.end() && now - it->at <= kRearmInterval) return;
  if (it == armed.end()) armed.push_back({selfRef(*this), now});
  else it->at = now;
  pushCommandWheelArmed(true);
}

void VeltoWebView::pushCommandWheelArmed(bool armed) {
  if (!tab_) return;
  std::string json = armed ? R"({"armed":true})" : R"({"armed":false})";
  callFrame("", "commandWheel", json);
  // The main frame is called with an empty frame id, then each script frame of the tab.
  for (const auto& frame : velto_web_view::ScriptFramesOf(tab_)) callFrame(frame, "commandWheel", json);
}

void VeltoWebView::disarmCommandWheels() {
  auto& armed = state().armed;
  if (armed.empty()) return;
  // The list is emptied before the views are told, so a view armed again meanwhile gets a fresh
  // entry.
  auto views = std::exchange(armed, {});
  for (const auto& a : views)
    if (auto view = a.view.lock()) view->pushCommandWheelArmed(false);
}

void VeltoWebView::offerCommandWheel(double dy) {
  auto* credits = creditsOf(*this, true);
  // Stale credits go first, then the oldest one if 64 are waiting; the new step also re-arms the
  // page.
  dropStale(credits->list, appkit::CACurrentMediaTime());
  if (credits->list.size() >= kCreditLimit) credits->list.pop_front();
  credits->list.push_back({appkit::CACurrentMediaTime(), dy});
  armCommandWheel();
}

void VeltoWebView::commandWheelFromPage(const Value& body) {
  std::optional<double> reported = velto_web_view::Finite(body, "dy");
  // A report without a finite dy, or one from a view with no credits, is ignored.
  if (!reported) return;
  auto* credits = creditsOf(*this, false);
  if (!credits) return;
  auto& list = credits->list;
  dropStale(list, appkit::CACurrentMediaTime());
  // The page sees the wheel with the opposite sign; steps it never reported are passed over
  // until one that matches.
  auto sign = [](double v) { return (v > 0) - (v < 0); };
  while (!list.empty() && sign(list.front().dy) != -sign(*reported)) list.pop_front();
  if (list.empty()) return;
  double dy = list.front().dy;
  list.pop_front();
  // A missing or non-boolean handled counts as not handled, so the step zooms.
  bool handled = body["handled"].isBool() && body["handled"].asBool();
  if (!handled) zoomByScroll(dy);
}

void VeltoWebView::zoomByScroll(double dy) {
  // Pages share the one accumulator with other engines' views.
  if (int step = accumulate(dy)) zoomStep(step);
}

// Replays the steps as real events through the application, so the monitors above handle them.
// Returns one boolean per step: for command and commandUp whether commandHeld ended as intended,
// and for a scroll whether onScroll took it as a zoom.
Value VeltoWebView::devScrollZoom(const Value::Array& steps, int32_t browserId) {
  // The target: the last shown page (of the browser when one is named), else a view of another
  // engine that zooms by ⌘-scroll itself.
  ViewRef target;
  auto views = velto_web_view::LiveViews();
  // Walks LiveViews from its end, so the last matching view wins.
  for (auto it = views.rbegin(); it != views.rend() && !target; ++it) {
    const auto& view = *it;
    WindowRef window = view->window();
    if (window && window->isVisible() && !view->isHiddenOrHasHiddenAncestor() && view->visible() && view->tab() &&
        (browserId == 0 || velto_host::BrowserId(view->tab()) == browserId))
      target = view;
  }
  if (!target) {
    // Depth first, trying subviews from last to first, skipping hidden views and any of zero
    // width.
    std::function<ViewRef(const ViewRef&)> search = [&](const ViewRef& view) -> ViewRef {
      if (!view || view->isHidden()) return nullptr;
      if (view->respondsToSelector(velto_input_sel::zoomByCommandScroll.name) && view->bounds().size.width > 0)
        return view;
      auto subviews = view->subviews();
      for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (ViewRef found = search(*it)) return found;
      return nullptr;
    };
    for (const auto& window : appkit::NSApplication::shared().orderedWindows()) {
      if (!window || !window->isVisible()) continue;
      ViewRef content = window->contentView();
      if (content && !content->isHiddenOrHasHiddenAncestor()) target = search(content);
      if (target) break;
    }
  }
  WindowRef window = target ? target->window() : nullptr;
  // Without a target in a window the answer is an empty array and no event is sent.
  if (!window) return Value::array();

  auto inside = [&](const ViewRef& hit) { return hit && hit->isDescendantOf(*target); };
  appkit::NSRect bounds = target->bounds();
  auto at = [&](double fx, double fy) {
    return target->convertPointToView(
        {bounds.origin.x + bounds.size.width * fx, bounds.origin.y + bounds.size.height * fy}, nullptr);
  };
  std::optional<NSPoint> point;
  // Probes a 7 by 7 grid at eighths of the bounds, row by row, for a point whose hit view lies
  // inside the target, so a covering view doesn't take the events.
  for (int row = 1; row <= 7 && !point; ++row)
    for (int column = 1; column <= 7 && !point; ++column)
      if (NSPoint p = at(column / 8.0, row / 8.0); inside(hitAt(window, p))) point = p;
  if (!point) {
    point = at(0.5, 0.5);
    velto::log::line("[scroll-zoom] ", "the page is covered everywhere: " + describe(hitAt(window, *point)) +
                                           " over its centre");
  }

  auto& s = state();
  auto& app = appkit::NSApplication::shared();
  Value::Array results;
  for (const auto& step : steps) {
    std::string phase = step["phase"].isString() ? step["phase"].asString() : std::string();
    double stamp = appkit::CACurrentMediaTime();
    if (phase == "command" || phase == "commandUp") {
      bool down = phase == "command";
      // The pointer is pinned to the probe point so onFlags arms the view under it.
      s.testPointer = window->convertPointToScreen(*point);
      app.sendEvent(NSEvent::keyEvent(NSEventType::flagsChanged, *point,
                                      down ? appkit::NSEventModifierFlags::command : 0, stamp,
                                      window->windowNumber(), {"", "", kCommandKeyCode, false}));
      s.testPointer.reset();
      results.push_back(Value(s.commandHeld == down));
      continue;
    }
    NSEvent::ScrollFields fields;
    // dy is truncated toward zero: 2.7 sends 2 and -2.7 sends -2. Only wheel steps are imprecise,
    // so their dy is in lines.
    fields.deltaY = step["dy"].isNumber() ? std::trunc(step["dy"].asDouble()) : 0;
    fields.hasPreciseScrollingDeltas = phase != "wheel";
    if (phase == "mayBegin") fields.phase = NSEventPhase::mayBegin;
    else if (phase == "began") fields.phase = NSEventPhase::began;
    else if (phase == "ended") fields.phase = NSEventPhase::ended;
    else if (phase == "momentum") fields.momentumPhase = NSEventPhase::changed;
    else if (phase != "wheel") fields.phase = NSEventPhase::changed;
    uint64_t candidates = s.zoomCandidates;
    // Forcing the trackpad answer skips the device registry. The miss reason is cleared so only
    // this event's reason can be logged.
    s.testTrackpad = step["trackpad"].isBool() && step["trackpad"].asBool() ? 1 : 0;
    s.testMiss.reset();
    app.sendEvent(NSEvent::scrollEvent(*point, appkit::NSEventModifierFlags::command, stamp, window->windowNumber(),
                                       fields));
    // Restored so real events ask the device again.
    s.testTrackpad = -1;
    bool zoomed = s.zoomCandidates > candidates;
    if (phase == "wheel" && !zoomed)
      velto::log::line("[scroll-zoom] ",
                       "a \u2318-wheel step didn't zoom: " + s.testMiss.value_or("the zoom monitor never saw it"));
    results.push_back(Value(zoomed));
  }
  return Value(std::move(results));
}
