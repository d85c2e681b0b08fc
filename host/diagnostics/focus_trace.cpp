/*
 * Keeps three in-process traces for a diagnostics dump: a rolling list of focus events, the recent
 * left-button presses and releases, and the stack of nested press loops. WatchFocusChanges feeds
 * the first two from notifications and a local event monitor, while callers bracket press loops
 * with BeginPressLoop and EndPressLoop. The pointer and loop state share one Trace under a mutex;
 * a delayed check on a utility queue and EndPressLoop can each report a loop of 5 seconds or more,
 * at most once per outermost loop, as an event emitted on the main queue. FocusState reads
 * everything back as newline-joined text.
 */
#include "host/diagnostics/focus_trace.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "base/log.h"
#include "host/consent_stamp.h"
#include "host/diagnostics/hover_check.h"
#include "host/diagnostics/hover_probe.h"
#include "host/diagnostics/page_cursor.h"
#include "host/diagnostics/window_roles.h"
#include "host/page_view/paint_watch.h"
#include "host/windows/window_controller.h"
#include "host/velto_events.h"
#include "platform/appkit/application.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace velto_host {
namespace {

using appkit::NSApplication;
using appkit::WindowRef;

// Limits of the focus history and the pointer history; both drop their oldest line first.
constexpr size_t kFocusLines = 40;
constexpr size_t kPointerEntries = 16;
// A press loop open this long, measured from its outermost begin, is reported.
constexpr double kLongLoopSeconds = 5.0;

bool watching = false;

std::deque<std::string>& History() {
  // Allocated once and never freed; holds formatted lines, oldest first.
  static auto* lines = new std::deque<std::string>();
  return *lines;
}

}  // namespace

// Seconds go through localtime_r for the local hour, minute and second, and the millisecond part
// is the remainder of the wall-clock milliseconds.
std::string LocalTime() {
  int64_t millis = foundation::Clock::wallMillis();
  time_t seconds = static_cast<time_t>(millis / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis % 1000));
  return text;
}

namespace {

// Each role starts with a space so it can follow the window number directly; hidden page windows
// are checked first, then controller kinds, and a window with no controller gets no role.
std::string Role(const WindowRef& window) {
  if (diagnostics::IsHiddenPageWindow(window)) return " blocker-page";
  auto controller = VeltoWindowController::forNSWindow(window);
  if (!controller) return "";
  if (controller->standalone() || controller->stray() || controller->internal()) return " internal";
  return controller->root() ? " browser" : " velto";
}

// Follows the responder chain from the first responder for at most four links, e.g. A > B > C > D.
std::string DescribeResponder(const std::shared_ptr<appkit::NSResponder>& first) {
  if (!first) return "none";
  std::string out;
  std::shared_ptr<appkit::NSResponder> responder = first;
  for (int i = 0; responder && i < 4; ++i) {
    out += (i ? " > " : "") + responder->className();
    responder = responder->nextResponder();
  }
  return out;
}

// Accepts a bool, or any nonzero number, as true; any other value is false.
bool WindowKeyFlag(appkit::NSWindow& window, const char* key) {
  velto::Value value = window.valueForKey(key);
  if (value.isBool()) return value.asBool();
  return value.isNumber() && value.asDouble() != 0;
}

// Shared pointer and loop state, read and written only under mutex; loops holds the names of
// nested press loops, outermost first.
struct Trace {
  std::mutex mutex;
  std::vector<velto_pointer::Entry> entries;
  std::vector<std::string> loops;
  // Bumped at each outermost begin so a delayed check for an earlier loop can tell it is stale.
  uint64_t loopSerial = 0;
  double loopStart = 0;
  std::string loopEpoch;
  // Set once the current outermost loop is reported, by the delayed check or by its end.
  bool loopReported = false;
  // Count of outermost loops that ended, and the longest of them with its joined name.
  uint64_t finished = 0;
  double longest = 0;
  std::string longestName;
};

Trace& PointerTrace() {
  static auto* trace = new Trace();
  return *trace;
}

// Names joined with '>', e.g. {drag, move} gives drag>move.
std::string Joined(const std::vector<std::string>& loops) {
  std::string out;
  for (size_t i = 0; i < loops.size(); ++i) out += (i ? ">" : "") + loops[i];
  return out;
}

// The log line gives the threshold, not the measured duration.
void ReportLongLoop(const std::string& joined, bool stillOpen, const std::string& epoch) {
  unsigned long buttons = appkit::NSEvent::pressedMouseButtons();
  char line[320];
  std::snprintf(line, sizeof line, "press loop %s %s after %.0fs, pressed buttons 0x%lx", joined.c_str(),
                stillOpen ? "still open" : "ended", kLongLoopSeconds, buttons);
  velto::log::line("[veltocore] ", line);
  // The payload names the outermost and innermost loop: for windowDragRegion>windowMove, loop is
  // windowDragRegion and inner is windowMove; a single name fills both.
  std::string first = joined.substr(0, joined.find('>'));
  size_t last = joined.rfind('>');
  std::string inner = last == std::string::npos ? joined : joined.substr(last + 1);
  velto::Value::Object payload{{"loop", first}, {"inner", inner}, {"open", stillOpen}, {"buttonsHeld", buttons != 0}};
  // Stamped with the consent epoch captured when the outermost loop began, then emitted on the
  // main queue.
  velto::Value stamped(VeltoConsentStamp(epoch).onto(velto::Value(payload)));
  dispatch::Queue::main().async([stamped] { VeltoEvents::emit("engine.pressLoopLong", stamped); });
}

}  // namespace

void NoteFocusChange(const std::string& what, const WindowRef& window) {
  auto& lines = History();
  // With no window the line ends in a trailing space.
  lines.push_back(LocalTime() + " " + what + " " + (window ? DescribeFocusWindow(window) : std::string()));
  while (lines.size() > kFocusLines) lines.pop_front();
}

void NoteProfileSwitch(bool offTheRecord, const WindowRef& window) {
  NoteFocusChange(offTheRecord ? "profile switch private" : "profile switch regular", window);
}

// Gives class#number, role, level and bracketed flags; the screen flag is the window's index in
// the current screen list.
std::string DescribeFocusWindow(const WindowRef& window) {
  if (!window) return "none";
  std::vector<std::string> flags;
  if (window->isVisible()) flags.push_back("visible");
  if (window->alphaValue() < 0.01) flags.push_back("transparent");
  if (window->ignoresMouseEvents) flags.push_back("ignoresMouse");
  if (window->isMiniaturized()) flags.push_back("minimized");
  if (window->isKeyWindow()) flags.push_back("key");
  if (window->isMainWindow()) flags.push_back("main");
  if (window->canBecomeKeyWindow()) flags.push_back("canKey");
  if (window->canBecomeMainWindow()) flags.push_back("canMain");
  if (auto parent = window->parentWindow()) flags.push_back("parent#" + std::to_string(parent->windowNumber()));
  if (window->attachedSheet()) flags.push_back("sheet");
  if (window->respondsToSelector("preventKeyWindow") && WindowKeyFlag(*window, "preventKeyWindow")) {
    flags.push_back("preventKey");
  }
  if (auto screen = window->screen()) {
    auto screens = appkit::NSScreen::screens();
    for (size_t i = 0; i < screens.size(); ++i) {
      if (screens[i] == screen) flags.push_back("screen" + std::to_string(i));
    }
  }
  std::string joined;
  for (size_t i = 0; i < flags.size(); ++i) joined += (i ? " " : "") + flags[i];
  return window->className() + "#" + std::to_string(window->windowNumber()) + Role(window) + " level " +
         std::to_string(window->level()) + " [" + joined + "]";
}

void NotePointer(const appkit::EventRef& event, const std::string& swallowedBy) {
  if (!event) return;
  auto type = event->type();
  if (type != appkit::NSEventType::leftMouseDown && type != appkit::NSEventType::leftMouseUp) return;
  bool down = type == appkit::NSEventType::leftMouseDown;
  Trace& trace = PointerTrace();
  {
    std::lock_guard<std::mutex> guard(trace.mutex);
    // The same event seen again, matched by timestamp and direction, adds no entry; a later
    // non-empty swallowedBy replaces the name, so a view that swallows the event can complete the
    // monitor's earlier sighting.
    if (!trace.entries.empty() && trace.entries.back().timestamp == event->timestamp() &&
        trace.entries.back().down == down) {
      if (!swallowedBy.empty()) trace.entries.back().swallowedBy = swallowedBy;
      return;
    }
  }
  // Defaults: level 0 and hit none when the window number does not resolve or nothing is hit.
  velto_pointer::Entry entry{event->timestamp(), down, event->windowNumber(), 0, "none", swallowedBy};
  if (WindowRef window = appkit::NSWindow::withNumber(event->windowNumber())) {
    entry.level = window->level();
    auto frame = window->frameView();
    if (auto content = window->contentView(); frame && content) {
      // The window-coordinate location is converted into the frame view's space and hit-tested on
      // the content view.
      if (auto hit = content->hitTest(frame->convertPointFromView(event->locationInWindow(), nullptr))) {
        entry.hit = hit->className();
      }
    }
  }
  // The lock is taken again only to append; the hit test ran without it.
  std::lock_guard<std::mutex> guard(trace.mutex);
  trace.entries.push_back(std::move(entry));
  while (trace.entries.size() > kPointerEntries) trace.entries.erase(trace.entries.begin());
}

void BeginPressLoop(const std::optional<std::string>& name) {
  Trace& trace = PointerTrace();
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> guard(trace.mutex);
    // An absent or empty name is recorded as unnamed.
    trace.loops.push_back(name && !name->empty() ? *name : "unnamed");
    // Only the outermost begin restarts the clock, the epoch and the reported flag and takes a new
    // serial; nested begins share them.
    if (trace.loops.size() == 1) {
      trace.loopStart = diagnostics::Uptime();
      trace.loopEpoch = VeltoEvents::consentEpoch();
      trace.loopReported = false;
      trace.loopSerial += 1;
    }
    serial = trace.loopSerial;
  }
  // Checks 5.1 s later, a little past the threshold, and reports only if a loop is still open, no
  // newer outermost loop began, nothing was reported yet, and 5 s have passed since the start.
  dispatch::Queue::global(dispatch::QoS::utility).after(std::chrono::milliseconds(5100), [serial] {
    Trace& t = PointerTrace();
    std::string joined, epoch;
    {
      std::lock_guard<std::mutex> guard(t.mutex);
      if (t.loops.empty() || t.loopSerial != serial || t.loopReported ||
          diagnostics::Uptime() - t.loopStart < kLongLoopSeconds) {
        return;
      }
      t.loopReported = true;
      joined = Joined(t.loops);
      epoch = t.loopEpoch;
    }
    ReportLongLoop(joined, true, epoch);
  });
}

void EndPressLoop() {
  Trace& trace = PointerTrace();
  std::string joined, epoch;
  bool report = false;
  {
    std::lock_guard<std::mutex> guard(trace.mutex);
    if (trace.loops.empty()) return;
    // Joined before popping so the report and the longest name include every nested name.
    joined = Joined(trace.loops);
    trace.loops.pop_back();
    // Inner ends leave the outermost loop running and record nothing.
    if (!trace.loops.empty()) return;
    double duration = diagnostics::Uptime() - trace.loopStart;
    trace.finished += 1;
    // The first finished loop always sets the longest, whatever its length.
    if (trace.finished == 1 || duration > trace.longest) {
      trace.longest = duration;
      trace.longestName = joined;
    }
    // A long loop is reported at its end only if the delayed check has not already done so.
    if (duration >= kLongLoopSeconds && !trace.loopReported) {
      trace.loopReported = true;
      report = true;
      epoch = trace.loopEpoch;
    }
  }
  // Reported outside the lock.
  if (report) ReportLongLoop(joined, false, epoch);
}

void WatchFocusChanges() {
  // Repeated calls do nothing; the observers and the monitor are added once and never removed.
  if (watching) return;
  watching = true;
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto noteWindow = [](const char* what) {
    return [what](const foundation::Notification& n) {
      NoteFocusChange(what, std::dynamic_pointer_cast<appkit::NSWindow>(appkit::notificationSender(n)));
    };
  };
  center.addObserver(appkit::NSWindowDidBecomeKeyNotification, nullptr, noteWindow("became key"));
  center.addObserver(appkit::NSWindowDidResignKeyNotification, nullptr, noteWindow("resigned key"));
  center.addObserver(appkit::NSWindowDidBecomeMainNotification, nullptr, noteWindow("became main"));
  center.addObserver(appkit::NSWindowDidResignMainNotification, nullptr, noteWindow("resigned main"));
  center.addObserver(appkit::NSApplicationDidBecomeActiveNotification, nullptr,
                     [](const foundation::Notification&) { NoteFocusChange("app active", nullptr); });
  center.addObserver(appkit::NSApplicationDidResignActiveNotification, nullptr,
                     [](const foundation::Notification&) { NoteFocusChange("app inactive", nullptr); });
  // Left mouse down and up (AppKit event types 1 and 2).
  uint64_t mask = (1ull << 1) | (1ull << 2);
  NSApplication::shared().addLocalMonitorForEventsMatchingMask(mask, [](const appkit::EventRef& event) {
    // An empty name means this sighting swallowed nothing; a view may fill the name in later for
    // the same event.
    NotePointer(event, "");
    return event;
  });
  WatchHover();
  WatchPageCursor();
  WatchPainting();
}

// Lines in order: app state, key and main windows with their responder chains, other windows,
// hover and paint probes, a page-move check per browser window, focus history, buttons and run
// loop mode, the loop line, sheets, every visible window with frame and z order, then the click
// history.
std::string FocusState() {
  auto& app = NSApplication::shared();
  std::vector<std::string> lines;
  WindowRef key = app.keyWindow();
  WindowRef main = app.mainWindow();
  lines.push_back(std::string("app ") + (app.isActive() ? "active" : "inactive") + ", modal none");
  lines.push_back("key " + DescribeFocusWindow(key) + ", responder " + DescribeResponder(key ? key->firstResponder() : nullptr));
  // The main window's responder is shown only when it is a different window from the key one.
  lines.push_back("main " + DescribeFocusWindow(main) +
                  (main && main != key ? ", responder " + DescribeResponder(main->firstResponder()) : std::string()));
  for (const auto& window : app.windows()) {
    if (window == key || window == main) continue;
    if (!window->isVisible() && !window->canBecomeKeyWindow()) continue;
    std::string line = "window " + DescribeFocusWindow(window);
    // Only windows whose controller is a root get their responder chain.
    if (auto controller = VeltoWindowController::forNSWindow(window); controller && controller->root()) {
      line += ", responder " + DescribeResponder(window->firstResponder());
    }
    lines.push_back(line);
  }
  lines.push_back(HoverProbeLine());
  lines.push_back(PaintProbeLine());
  for (const auto& window : app.windows()) {
    if (!hover_probe::IsBrowserWindow(window) || !window->contentView()) continue;
    auto content = window->contentView();
    appkit::NSRect r = content->convertRectToView(content->bounds(), nullptr);
    // Probes the page views under the content centre without sending mouseMoved.
    std::string result = PageMoveResult(window, {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}, false);
    lines.push_back("browser #" + std::to_string(window->windowNumber()) + " " +
                    (result.empty() ? "no page view" : "page move at centre " + result));
  }
  for (const auto& line : History()) lines.push_back("was " + line);
  const char* mode = "none";
  // Any other run loop mode prints none.
  switch (foundation::RunLoop::main().currentMode()) {
    case foundation::RunLoopMode::defaultMode: mode = "kCFRunLoopDefaultMode"; break;
    case foundation::RunLoopMode::eventTracking: mode = "NSEventTrackingRunLoopMode"; break;
    case foundation::RunLoopMode::modalPanel: mode = "NSModalPanelRunLoopMode"; break;
  }
  char buttons[96];
  std::snprintf(buttons, sizeof buttons, "pointer buttons 0x%lx, run loop mode %s", appkit::NSEvent::pressedMouseButtons(),
                mode);
  lines.push_back(buttons);
  double now = diagnostics::Uptime();
  lines.push_back("pointer " + velto_pointer::LoopLine(now));
  for (const auto& window : app.windows()) {
    if (auto sheet = window->attachedSheet()) {
      lines.push_back("pointer sheet " + DescribeFocusWindow(sheet) + " on " + DescribeFocusWindow(window));
    }
  }
  auto ordered = app.orderedWindows();
  for (const auto& window : app.windows()) {
    if (!window->isVisible()) continue;
    auto frame = window->frame();
    char text[96];
    std::snprintf(text, sizeof text, "%.0f,%.0f %.0fx%.0f", frame.origin.x, frame.origin.y, frame.size.width,
                  frame.size.height);
    std::string index = "-";
    // The z index is the window's position in orderedWindows; a window not found there shows -.
    for (size_t i = 0; i < ordered.size(); ++i) {
      if (ordered[i] == window) index = std::to_string(i);
    }
    lines.push_back("pointer window " + DescribeFocusWindow(window) + " frame " + text + " z" + index);
  }
  for (const auto& line : velto_pointer::HistoryLines(now)) lines.push_back(line);
  std::string dump;
  for (size_t i = 0; i < lines.size(); ++i) dump += (i ? "\n" : "") + lines[i];
  return dump;
}

std::string PageMoveResult(const WindowRef& window, appkit::NSPoint point, bool deliver) {
  // Empty when there is no window, no page class or no frame view.
  runtime::Class* page = hover_probe::PageClass();
  if (!window || !page || !window->frameView()) return "";
  static const runtime::Selector<bool(const appkit::EventRef&)> shouldIgnore{"shouldIgnoreMouseEvent:"};
  static const runtime::Selector<void(const appkit::EventRef&)> mouseMoved{"mouseMoved:"};
  auto event = appkit::NSEvent::mouseEvent(appkit::NSEventType::mouseMoved, point, 0, diagnostics::Uptime(),
                                           window->windowNumber(), 0);
  std::string out;
  // Walks the whole view tree from the frame view depth first; children are pushed in reverse so
  // they are visited in subviews order, back to front.
  std::vector<appkit::ViewRef> stack{window->frameView()};
  while (!stack.empty()) {
    appkit::ViewRef view = stack.back();
    stack.pop_back();
    auto children = view->subviews();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    // A skipped view's children were already pushed, so they are still visited and tested on their
    // own.
    if (!view->isKindOf(*page) || view->isHiddenOrHasHiddenAncestor()) continue;
    appkit::NSRect r = view->convertRectToView(view->bounds(), nullptr);
    // The bounds, in window coordinates, include the low edges and exclude the high ones, so a
    // page spanning x 0..300 does not contain x 300.
    if (point.x < r.origin.x || point.y < r.origin.y || point.x >= r.origin.x + r.size.width ||
        point.y >= r.origin.y + r.size.height) {
      continue;
    }
    // A page that does not answer shouldIgnoreMouseEvent: counts as accepted.
    bool ignored = view->responds(shouldIgnore) && view->send(shouldIgnore, event);
    // The move is delivered whether or not the page ignores it.
    if (deliver && view->responds(mouseMoved)) view->send(mouseMoved, event);
    out += (out.empty() ? "" : ",") + std::string(ignored ? "ignored" : "accepted");
  }
  return out;
}

std::string PageMoveAt(const WindowRef& window, appkit::NSPoint point) { return PageMoveResult(window, point, true); }

namespace diagnostics {

// A copy, oldest first.
std::vector<std::string> FocusHistory() { return {History().begin(), History().end()}; }

}  // namespace diagnostics
}  // namespace velto_host

namespace velto_pointer {

// E.g. "press loop open a>b for 5.1s (logged), finished 2, longest a 5.1s"; the finished part
// appears only after an outermost loop has ended.
std::string LoopLine(double now) {
  auto& trace = velto_host::PointerTrace();
  std::lock_guard<std::mutex> guard(trace.mutex);
  char line[256];
  if (trace.loops.empty()) {
    std::snprintf(line, sizeof line, "press loop none");
  } else {
    std::snprintf(line, sizeof line, "press loop open %s for %.1fs%s", velto_host::Joined(trace.loops).c_str(),
                  now - trace.loopStart, trace.loopReported ? " (logged)" : "");
  }
  std::string out = line;
  if (trace.finished != 0) {
    std::snprintf(line, sizeof line, ", finished %lu, longest %s %.1fs", static_cast<unsigned long>(trace.finished),
                  trace.longestName.c_str(), trace.longest);
    out += line;
  }
  return out;
}

std::vector<std::string> HistoryLines(double now) {
  auto& trace = velto_host::PointerTrace();
  std::lock_guard<std::mutex> guard(trace.mutex);
  std::vector<std::string> lines;
  for (const auto& e : trace.entries) {
    char line[320];
    std::string swallowed = e.swallowedBy.empty() ? "passed" : "swallowed by " + e.swallowedBy;
    // The age is now minus the event timestamp, both in uptime seconds.
    std::snprintf(line, sizeof line, "click %.1fs ago %s window#%ld level %ld hit %s %s", now - e.timestamp,
                  e.down ? "down" : "up", static_cast<long>(e.windowNumber), static_cast<long>(e.level), e.hit.c_str(),
                  swallowed.c_str());
    lines.emplace_back(line);
  }
  return lines;
}

// A copy taken under the lock.
std::vector<Entry> Entries() {
  auto& trace = velto_host::PointerTrace();
  std::lock_guard<std::mutex> guard(trace.mutex);
  return trace.entries;
}

void ResetForTesting() {
  auto& trace = velto_host::PointerTrace();
  std::lock_guard<std::mutex> guard(trace.mutex);
  trace.entries.clear();
  trace.loops.clear();
  trace.loopSerial = 0;
  trace.loopStart = 0;
  trace.loopEpoch.clear();
  trace.loopReported = false;
  trace.finished = 0;
  trace.longest = 0;
  trace.longestName.clear();
}

}  // namespace velto_pointer
