/*
 * Decides what a link click with a modifier key opens, using mouse activity that a local event
 * monitor stores in one process-wide state. The monitor records each window's latest mouse event
 * time and the last left mouse-up (its keys, page view, point and a sequence number). peekLink and
 * fallBackFromPeek accept a page's request only when that mouse-up was over the asking view, had
 * the same keys and is still unused, and then mark it used. The setters install the monitor and
 * push the changed configuration to live views' frames. Background test instances trace each
 * decision to peek.log and, unless strict, skip the mouse checks.
 */
#include "host/peek/link_peek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "base/url.h"
#include "base/json.h"
#include "base/strings.h"
#include "host/launch_config.h"
#include "host/page_view/page_panes.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/clock.h"

namespace {

using velto::Value;
namespace Flags = appkit::NSEventModifierFlags;

// Only these four modifiers take part in comparisons, so flags such as caps lock never make a
// mouse-up's keys differ from a key's flags.
constexpr uint64_t kKeyFlags = Flags::shift | Flags::control | Flags::option | Flags::command;
// peek.log stops growing once it reaches 2 MiB.
constexpr off_t kPeekLogLimit = 2 * 1024 * 1024;

// The last left mouse-up. time is -1 until one happens; sequence counts mouse-ups and used holds
// the sequence that last opened something, so equal values mean this mouse-up is spent. The
// pressed flags are cleared at each mouse-up and set by later presses.
struct MouseUp {
  double time = -1;
  uint64_t keys = 0;
  std::weak_ptr<VeltoWebView> view;
  appkit::NSPoint point;
  uint64_t sequence = 0, used = 0;
  bool pressedSince = false, otherPressedSince = false;
};

struct LinkPeek {
  std::string peekModifier = "shift";
  std::string splitSetting = "altShift";
  std::set<std::string> otherSiteTabs;
  MouseUp up;
  // One entry per live window, holding the time of its latest mouse event.
  std::vector<std::pair<std::weak_ptr<appkit::NSWindow>, double>> inputTimes;
  // The application the monitor was added to, so the monitor is added only once per application.
  std::weak_ptr<appkit::NSApplication> monitoredIn;
  // Read from the launch configuration on first use and kept.
  std::optional<bool> tracing, strict;
};

LinkPeek& state() {
  // Allocated once and never freed.
  static auto* s = new LinkPeek();
  return *s;
}

double now() { return appkit::CACurrentMediaTime(); }

uint64_t flagsOfKey(const std::string& key) {
  if (key == "alt") return Flags::option;
  if (key == "altMeta") return Flags::option | Flags::command;
  if (key == "altShift") return Flags::option | Flags::shift;
  if (key == "shift") return Flags::shift;
  // Every other key, such as "site" or "off", has no flags.
  return 0;
}

bool webScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

appkit::WindowRef windowOf(const appkit::NSEvent& event) {
  // Window number 0 means the event belongs to no window.
  return event.windowNumber() == 0 ? nullptr : appkit::NSWindow::withNumber(event.windowNumber());
}

std::shared_ptr<VeltoWebView> pageViewAt(const appkit::WindowRef& window, appkit::NSPoint point) {
  // Hit-testing starts at the content view's superview, whose hit test takes window coordinates,
  // then walks up to the nearest page view.
  appkit::ViewRef frame = window->contentView() ? window->contentView()->superview() : nullptr;
  if (!frame) frame = window->contentView();
  if (!frame) return nullptr;
  for (appkit::ViewRef v = frame->hitTest(point); v; v = v->superview())
    if (auto page = std::dynamic_pointer_cast<VeltoWebView>(v)) return page;
  return nullptr;
}

void noteMouseEvent(const appkit::EventRef& event) {
  LinkPeek& s = state();
  appkit::WindowRef window = windowOf(*event);
  if (window) {
    // Entries of gone windows and this window's old entry are dropped before the new time is
    // added, so each window keeps one entry.
    std::erase_if(s.inputTimes, [&](const auto& entry) {
      auto w = entry.first.lock();
      return !w || w == window;
    });
    s.inputTimes.emplace_back(window, now());
  }
  switch (event->type()) {
    case appkit::NSEventType::rightMouseDown:
    case appkit::NSEventType::otherMouseDown: s.up.otherPressedSince = true; break;
    case appkit::NSEventType::leftMouseDown: s.up.pressedSince = true; break;
    case appkit::NSEventType::leftMouseUp:
      s.up.keys = event->modifierFlags() & kKeyFlags;
      s.up.time = now();
      s.up.view = window ? pageViewAt(window, event->locationInWindow()) : nullptr;
      s.up.point = event->locationInWindow();
      s.up.pressedSince = s.up.otherPressedSince = false;
      // A new sequence makes this mouse-up unused again.
      s.up.sequence += 1;
      break;
    default: break;
  }
}

std::string dateDescription() {
  time_t seconds = static_cast<time_t>(foundation::Clock::wallMillis() / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

bool lenient() {
  LinkPeek& s = state();
  if (!s.strict) s.strict = VeltoLaunchConfig::shared().testFlag("peekStrict");
  // Lenient only in a tracing test instance that lacks the "peekStrict" flag.
  return velto_web_view::PeekTracing() && !*s.strict;
}

Value orNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

void pushToLiveViews(const std::function<bool(const VeltoWebView&)>& which) {
  for (const auto& view : velto_web_view::LiveViews())
    if (which(*view)) view->pushPeekModifier();
}

}  // namespace

namespace velto_web_view {

void InstallPeekMonitor() {
  LinkPeek& s = state();
  auto app = appkit::NSApplication::sharedRef();
  if (!app || s.monitoredIn.lock() == app) return;
  s.monitoredIn = app;
  using T = appkit::NSEventType;
  uint64_t mask = appkit::eventMask(T::leftMouseDown) | appkit::eventMask(T::leftMouseUp) |
                  appkit::eventMask(T::rightMouseDown) | appkit::eventMask(T::otherMouseDown) |
                  appkit::eventMask(T::otherMouseUp);
  // The handler returns the event, so monitoring never swallows it.
  app->addLocalMonitorForEventsMatchingMask(mask, [](const appkit::EventRef& event) {
    noteMouseEvent(event);
    return event;
  });
}

bool PeekTracing() {
  LinkPeek& s = state();
  if (!s.tracing) {
    VeltoLaunchConfig& config = VeltoLaunchConfig::shared();
    // Tracing is on only for a test instance running in the background.
    s.tracing = config.background() && config.testInstance();
  }
  return *s.tracing;
}

void PeekTrace(const Value& record) {
  if (!PeekTracing()) return;
  const auto& folder = VeltoLaunchConfig::shared().dataDirectory();
  if (!folder) return;
  std::string line = dateDescription() + " " + velto::JSONText(record) + "\n";
  std::string path = *folder + "/peek.log";
  // Never through a link, never into anything but a regular file, and a full log takes no more.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  struct stat st {};
  // The size is checked before writing, so the log can pass the limit by at most one line.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < kPeekLogLimit) {
    ssize_t wrote = write(fd, line.data(), line.size());
    (void)wrote;
  }
  close(fd);
}

std::string SplitLinkModifier() {
  LinkPeek& s = state();
  // Split takes "alt" only when its setting asks for it and peeking doesn't already use "alt":
  // peek "alt" with split "alt" gives "altShift".
  return s.splitSetting == "alt" && s.peekModifier != "alt" ? "alt" : "altShift";
}

std::string PeekConfigJSON(const VeltoWebView& view) {
  return velto::JSONText(Value::object({{"modifier", state().peekModifier},
                                        {"split", SplitLinkModifier()},
                                        {"trace", PeekTracing()},
                                        {"otherSites", view.peeksLinksToOtherSites()}}));
}

std::string PeekKeyNames(uint64_t flags) {
  std::string names;
  if (flags & Flags::control) names += "\u2303";
  if (flags & Flags::option) names += "\u2325";
  if (flags & Flags::shift) names += "\u21E7";
  if (flags > 0xFFFFF) names += "\u2318";
  return names;
}

std::string LinkKeyAction(const std::string& key) {
  if (flagsOfKey(key) == 0) return "";
  // Peeking wins when a key is both the peek key and the split key. With peek "shift" and split
  // "altShift": "shift" peeks, "altShift" and "altMeta" split, and "alt" does nothing.
  if (key == state().peekModifier) return "peek";
  if (key == "altShift" || key == "altMeta" || key == SplitLinkModifier()) return "split";
  return "";
}

std::optional<appkit::NSPoint> RecentClickPoint(const VeltoWebView& view) {
  const MouseUp& up = state().up;
  auto window = view.window();
  // A point is given only for a mouse-up over this view in the last 10 seconds.
  if (!window || up.view.lock().get() != &view || up.time < 0 || now() - up.time > 10) return std::nullopt;
  return RootPointFromWindow(window, up.point);
}

bool TakeShiftClick(const VeltoWebView& view) {
  MouseUp& up = state().up;
  if (up.time < 0 || now() - up.time > 3 || up.pressedSince || up.otherPressedSince || up.view.lock().get() != &view ||
      up.keys != Flags::shift || up.sequence == up.used)
    return false;
  // Marking the mouse-up used means the same click answers only once.
  up.used = up.sequence;
  return true;
}

bool MayHoldUserActivation(const appkit::WindowRef& window) {
  if (!window) return false;
  for (const auto& [w, time] : state().inputTimes)
    if (w.lock() == window) return now() - time <= 5;
  return false;
}

}  // namespace velto_web_view

namespace velto_web_view::testing {
void ResetLinkPeek() { state() = LinkPeek(); }
}  // namespace velto_web_view::testing

// ---- The settings.

void VeltoWebView::setPeekModifier(const std::string& modifier) {
  velto_web_view::InstallPeekMonitor();
  // Any value other than "alt" or "shift" is stored as "off"; an unchanged value pushes nothing.
  std::string stored = modifier == "alt" || modifier == "shift" ? modifier : "off";
  if (stored == state().peekModifier) return;
  state().peekModifier = stored;
  pushToLiveViews([](const VeltoWebView&) { return true; });
}

void VeltoWebView::setSplitLinkModifier(const std::string& modifier) {
  velto_web_view::InstallPeekMonitor();
  std::string stored = modifier == "alt" ? "alt" : "altShift";
  if (stored == state().splitSetting) return;
  state().splitSetting = stored;
  pushToLiveViews([](const VeltoWebView&) { return true; });
}

void VeltoWebView::setPeekOtherSiteTabs(const std::vector<std::string>& appTabIds) {
  velto_web_view::InstallPeekMonitor();
  std::set<std::string> next(appTabIds.begin(), appTabIds.end());
  std::set<std::string> changed;
  const std::set<std::string>& old = state().otherSiteTabs;
  // Only views whose tab joined or left the list are told: old {a, b} and new {b, c} give {a, c}.
  std::set_symmetric_difference(next.begin(), next.end(), old.begin(), old.end(), std::inserter(changed, changed.end()));
  state().otherSiteTabs = std::move(next);
  if (changed.empty()) return;
  pushToLiveViews([&changed](const VeltoWebView& view) {
    return !view.transferKey().empty() && changed.count(view.transferKey());
  });
}

std::string VeltoWebView::peekModifierInUse() { return state().peekModifier; }
std::string VeltoWebView::splitLinkModifierInUse() { return velto_web_view::SplitLinkModifier(); }
bool VeltoWebView::peeksLinksToOtherSitesInTab(const std::string& appTabId) {
  return !appTabId.empty() && state().otherSiteTabs.count(appTabId) != 0;
}
bool VeltoWebView::peeksLinksToOtherSites() const { return peeksLinksToOtherSitesInTab(transferKey()); }

void VeltoWebView::pushPeekModifier() {
  if (!tab_) return;
  std::string config = velto_web_view::PeekConfigJSON(*this);
  callFrame("", "peekConfig", config);
  // The main frame ("") is told first, then each frame whose script announced itself.
  for (const auto& frame : velto_web_view::ScriptFramesOf(tab_)) callFrame(frame, "peekConfig", config);
}

// ---- Deciding a peek.

void VeltoWebView::peekLink(const Value& body, const std::string& frame, bool main) {
  using namespace velto_web_view;
  LinkPeek& s = state();
  std::string url = Text(body, "url", 8192).value_or("");
  std::string scheme = velto::url::scheme(url).value_or("");
  std::optional<std::string> key = Text(body, "key", 8);
  std::string keyText = key.value_or("");
  uint64_t flags = flagsOfKey(keyText);
  // The "site" key peeks only in tabs listed for other-site peeks; other keys go through
  // LinkKeyAction.
  std::string action = keyText == "site" ? (peeksLinksToOtherSites() ? "peek" : "") : LinkKeyAction(keyText);
  bool soft = lenient();
  double t = now();
  auto upView = s.up.view.lock();
  const char* reason = nullptr;
  // The first failing check gives the reason. Lenient mode stops after the scheme check, so the
  // mouse-up checks below apply only outside test instances.
  if (action.empty()) reason = "that key opens nothing now";
  else if (keyText == "site" && !main) reason = "only the page itself peeks links to other sites";
  else if (!visible() || !window()) reason = "page not shown";
  else if (!webScheme(scheme)) reason = "not http(s)";
  else if (soft) reason = nullptr;
  else if (s.up.time < 0) reason = "no left mouse-up yet";
  else if (s.up.sequence == s.up.used) reason = "that mouse-up already opened a peek";
  else if (s.up.pressedSince) reason = "the mouse was pressed again since that mouse-up";
  else if (t - s.up.time > 10) reason = "the last mouse-up is too old";
  else if (upView.get() != this) reason = "the mouse-up wasn't over this page";
  else if (s.up.keys != flags) reason = "the mouse-up's keys aren't the page's key alone";

  if (PeekTracing()) {
    Value moved = Finite(body, "moved") ? Value(*Finite(body, "moved")) : Value();
    PeekTrace(Value::object({{"event", "peek"},
                             {"url", url},
                             {"main", main},
                             {"chosen", s.peekModifier},
                             {"split", SplitLinkModifier()},
                             {"key", orNull(key)},
                             {"action", action.empty() ? Value() : Value(action)},
                             {"refused", reason ? Value(reason) : Value()},
                             {"mouseUpKeys", PeekKeyNames(s.up.keys)},
                             {"sinceMouseUp", s.up.time < 0 ? -1.0 : t - s.up.time},
                             {"pressedSince", s.up.pressedSince},
                             {"mouseUpOverThisPage", upView.get() == this},
                             {"mouseUpPage", upView ? Value(upView->transferKey()) : Value()},
                             {"thisPage", transferKey()},
                             {"keysNow", PeekKeyNames(appkit::NSEvent::modifierFlagsNow())},
                             {"buttonsNow", static_cast<int64_t>(appkit::NSEvent::pressedMouseButtons())},
                             {"moved", moved},
                             {"testInstance", soft}}));
  }
  if (reason) return fallBackFromPeek(body, url, frame, reason, soft);
  // Outside lenient mode the mouse-up is spent, so a second request for the same click is refused.
  if (!soft) s.up.used = s.up.sequence;
  if (action == "split") {
    emit("openWindow", Value::object({{"url", url}, {"disposition", "split"}, {"userGesture", true}}));
    return;
  }
  auto w = window();
  appkit::NSRect R = bounds();
  // The point is placed within the engine page view's frame when that view sits in this view, and
  // otherwise within the whole view.
  if (tab_ && tab_->view() && tab_->view()->superview().get() == this) R = tab_->view()->frame();
  appkit::NSPoint p;
  auto x = Finite(body, "x"), y = Finite(body, "y");
  if (main && x && y) {
    double f = w->backingScaleFactor();
    if (!(f > 0)) f = 1;
    // The main frame's x and y are divided by the window's backing scale: with scale 2, x 300 and
    // a frame starting at 10, the point's x is 160.
    p = {R.minX() + *x / f, R.minY() + *y / f};
  } else {
    // Without the main frame's coordinates, the current mouse location is used, converted from
    // screen to window to this view.
    p = convertPointFromView(w->convertPointFromScreen(appkit::NSEvent::mouseLocation()), nullptr);
  }
  // The max keeps clamp's upper bound at least equal to its lower bound when the frame is empty.
  p.x = std::clamp(p.x, R.minX(), std::max(R.minX(), R.maxX()));
  p.y = std::clamp(p.y, R.minY(), std::max(R.minY(), R.maxY()));
  // The UI gets the point in the root's top-left coordinates.
  appkit::NSPoint root = RootPointFromWindow(w, convertPointToView(p, nullptr));
  emit("openWindow", Value::object({{"url", url},
                                    {"disposition", "peek"},
                                    {"userGesture", true},
                                    {"site", keyText == "site"},
                                    {"point", Value::object({{"x", root.x}, {"y", root.y}})}}));
}

void VeltoWebView::fallBackFromPeek(const Value& body, const std::string& url, const std::string& frame,
                                    const std::string& reason, bool test) {
  using namespace velto_web_view;
  LinkPeek& s = state();
  std::string key = Text(body, "key", 8).value_or("");
  // A refused "site" peek tells the frame to follow the link itself.
  if (key == "site") {
    PeekTrace(Value::object({{"event", "fallback"}, {"url", url}, {"key", key}, {"reason", reason}, {"action", "follow"}}));
    callFrame(frame, "peekRefused",
              velto::JSONText(Value::object({{"url", url}, {"reason", reason}, {"follow", true}})));
    return;
  }
  uint64_t flags = flagsOfKey(key);
  bool split = LinkKeyAction(key) == "split";
  std::string scheme = velto::url::scheme(url).value_or("");
  bool clicked = test;
  // Outside tests, a click counts only within 60 seconds with no press since, and only when the
  // mouse-up is unused, over this page and has exactly the key's modifiers; otherwise clicked
  // stays false. In tests it is always true.
  if (s.up.time >= 0 && now() - s.up.time <= 60 && !test && !s.up.pressedSince)
    clicked = s.up.sequence != s.up.used && s.up.view.lock().get() == this && s.up.keys == flags;
  bool opens = flags != 0 && !split && webScheme(scheme) && clicked;
  std::string origin = velto::strings::lowerASCII(Text(body, "origin", 1024).value_or(""));
  bool sameOrigin = !origin.empty() && origin == OriginOf(url).value_or("");
  // Shift alone opens a new window, a same-origin link goes back to the frame to download, and
  // anything else opens in a background tab; the origin is lowercased before it is compared with
  // the engine's.
  std::string action = !opens                 ? "none"
                       : flags == Flags::shift ? "new window"
                       : sameOrigin            ? "page download"
                                               : "background tab";
  PeekTrace(Value::object({{"event", "fallback"},
                           {"url", url},
                           {"key", key},
                           {"reason", reason},
                           {"userClicked", clicked},
                           {"split", split},
                           {"action", action}}));
  // A split click that was refused still spends the mouse-up, so it opens nothing later.
  if (!test && split && clicked) s.up.used = s.up.sequence;
  if (!opens) return;
  if (!test) s.up.used = s.up.sequence;
  if (flags == Flags::shift) {
    emit("openWindow", Value::object({{"url", url}, {"disposition", "window"}, {"userGesture", true}}));
  } else if (sameOrigin) {
    callFrame(frame, "peekRefused",
              velto::JSONText(Value::object({{"url", url}, {"reason", reason}, {"download", true}})));
  } else {
    emit("openWindow", Value::object({{"url", url}, {"disposition", "background"}, {"userGesture", true}}));
  }
}

// ---- The peek stage's questions.

bool VeltoWebView::showsPaintedFrame() const {
  if (!tab_) return false;
  appkit::ViewRef pageView = tab_->view();
  if (!pageView || pageView->superview().get() != this || pageView->isHidden()) return false;
  appkit::ViewRef widget = velto_panes::RenderWidgetIn(pageView);
  if (!widget || widget->isHidden() || !widget->layer()) return false;
  // A painted frame is taken to exist once some sublayer of the render widget's layer has
  // sublayers of its own.
  for (const auto& sub : widget->layer()->sublayers())
    if (!sub->sublayers().empty()) return true;
  return false;
}

bool VeltoWebView::asksBeforeLeaving() const { return tab_ && !tab_->closed() && tab_->asksBeforeLeaving(); }

void VeltoWebView::askBeforeLeaving(std::function<void(bool leave)> answer) {
  if (!answer) return;
  // Without a live tab, the answer is to leave, and it is given at once.
  if (!tab_ || tab_->closed()) return answer(true);
  tab_->askBeforeLeaving(std::move(answer));
}

// ---- The test hook.

bool VeltoWebView::devPostPeekMouseUp(const std::string& keys, const std::string& appTabId) {
  if (!velto_web_view::PeekTracing()) return false;
  std::shared_ptr<VeltoWebView> chosen;
  for (const auto& view : velto_web_view::LiveViews())
    if (view->visible() && view->window() && (appTabId.empty() || view->transferKey() == appTabId)) chosen = view;
  if (!chosen) return false;
  uint64_t modifiers = 0;
  if (keys.find("\u2325") != std::string::npos) modifiers |= Flags::option;
  if (keys.find("\u21E7") != std::string::npos) modifiers |= Flags::shift;
  if (keys.find("\u2318") != std::string::npos) modifiers |= Flags::command;
  if (keys.find("\u2303") != std::string::npos) modifiers |= Flags::control;
  appkit::NSRect b = chosen->bounds();
  appkit::NSPoint middle =
      chosen->convertPointToView({b.minX() + b.size.width / 2, b.minY() + b.size.height / 2}, nullptr);
  long number = chosen->window()->windowNumber();
  auto& app = appkit::NSApplication::shared();
  // A left mouse-up goes to the middle of the view, in window coordinates, with the keys parsed
  // above; "+press" adds a mouse-down after it, which marks a press since that mouse-up.
  app.postEvent(appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseUp, middle, modifiers, now(), number, 1, 0),
                false);
  if (keys.find("+press") != std::string::npos)
    app.postEvent(appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, middle, 0, now(), number, 1, 1), false);
  return true;
}
