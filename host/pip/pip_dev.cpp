// Developer inspection of picture-in-picture windows: the listing of every such window with its
// window-server properties, and the actions tests run on the last visible one (frame, stash,
// synthetic drags, pinches and mouse input, skips, the button test) with the diagnostics the
// other parts record.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "host/diagnostics/instance.h"
#include "host/launch_config.h"
#include "host/page_view/velto_web_view.h"
#include "host/pip/gesture_log.h"
#include "host/pip/pip_controller.h"
#include "host/pip/pip_overlay.h"
#include "host/pip/pip_resize_cursor.h"
#include "host/pip/pip_windows.h"
#include "host/pip/pip_zoom.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/user_defaults.h"

using appkit::NSPoint;
using appkit::NSRect;
using velto::Value;

namespace {

// Uses atof, so text that is not a number reads as 0 and is not an error; every numeric argument
// parsed in this file falls back to 0 that way.
double number(const std::string& text) { return std::atof(text.c_str()); }

// Splits on a single character by handing it to the shared string splitter as a one-character
// separator.
std::vector<std::string> split(const std::string& text, char by) { return velto::strings::split(text, std::string(1, by)); }

// This gate limits the more intrusive actions below to test instances.
bool testInstance() { return VeltoLaunchConfig::shared().testInstance(); }

std::string jsonText(const Value& value) { return velto::JSONText(value); }

// "{{x, y}, {w, h}}" or "x,y,w,h".
std::optional<NSRect> rectFrom(const std::string& text) {
  // Every character other than a digit, '.' or '-' becomes a space. For example, "{{10, 20}, {300,
  // 200}}" turns into spaced-out numbers that sscanf reads as x 10, y 20, w 300, h 200. Fewer than
  // four numbers gives nullopt, and any numbers after the fourth are ignored.
  std::string digits;
  for (char c : text) digits += (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : ' ';
  double x, y, w, h;
  if (sscanf(digits.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) != 4) return std::nullopt;
  return NSRect::make(x, y, w, h);
}

void post(const appkit::EventRef& e) { appkit::NSApplication::shared().postEvent(e); }

appkit::EventRef mouse(appkit::NSEventType type, const appkit::WindowRef& w, NSPoint inWindow, double at, long clicks,
                       double pressure) {
  return appkit::NSEvent::mouseEvent(type, inWindow, 0, at, w->windowNumber(), clicks, pressure);
}

// Presses, drags along the segments and releases the window from 30% of its height.
void devDrag(const appkit::WindowRef& w, const std::vector<std::string>& a) {
  // A missing or empty argument takes the fallback, so "40,,," drags 40 points right with dy 0 and
  // the default steps, interval and pause.
  auto at = [&](size_t i, double fallback) { return i < a.size() && !a[i].empty() ? number(a[i]) : fallback; };
  // Steps default to 10 and are clamped to at least 1, so the per-step division by s.steps below
  // never divides by zero.
  auto stepsAt = [&](size_t i) {
    if (i >= a.size() || a[i].empty()) return 10L;
    long n = static_cast<long>(number(a[i]));
    return n < 1 ? 1L : n;
  };
  // Arguments 3 and 4 are in milliseconds: the gap between drag events (default 8) and the extra
  // wait before the release (default 0).
  double interval = at(3, 8) / 1000, pause = at(4, 0) / 1000;
  struct Segment {
    double dx, dy;
    long steps;
  };
  // The first segment comes from arguments 0–2. Further segments are dx,dy,steps triples starting
  // at index 5, after the interval and pause, and an incomplete trailing triple is dropped.
  std::vector<Segment> segments{{at(0, 0), at(1, 0), stepsAt(2)}};
  for (size_t i = 5; i + 2 < a.size(); i += 3)
    segments.push_back({at(i, 0), at(i + 1, 0), stepsAt(i + 2)});
  NSRect f = w->frame();
  // The press point is in screen coordinates, where y grows upward: the horizontal middle, 30% of
  // the height above the bottom edge.
  NSPoint start{f.midX(), f.minY() + 0.3 * f.height()};
  // Each event is stamped base plus its offset, so the event timestamps match the scheduled
  // spacing.
  double base = velto_pip::Uptime();
  // Only a weak reference is held, so events that fall due after the window is gone are dropped
  // instead of keeping it alive.
  std::weak_ptr<appkit::NSWindow> weak = w;
  // Each event keeps its screen point and converts it into window coordinates only when delivered.
  // This keeps the pointer path fixed on screen even though the window moves during the drag.
  auto schedule = [weak, base](double offset, appkit::NSEventType type, NSPoint screen, double pressure) {
    dispatch::Queue::main().after(std::chrono::nanoseconds(static_cast<int64_t>(offset * 1e9)),
                                  [weak, base, offset, type, screen, pressure] {
                                    auto win = weak.lock();
                                    if (!win) return;
                                    post(mouse(type, win, win->convertPointFromScreen(screen), base + offset, 1, pressure));
                                  });
  };
  schedule(0, appkit::NSEventType::leftMouseDown, start, 1.0);
  double t = 0;
  NSPoint from = start;
  // Example: dx 40, steps 4, interval 8 ms gives drags at +10, +20, +30 and +40 points, at 8, 16,
  // 24 and 32 ms. The next segment starts from that end point at 32 ms.
  for (const auto& s : segments) {
    for (long k = 1; k <= s.steps; ++k)
      schedule(t + k * interval, appkit::NSEventType::leftMouseDragged,
               {from.x + s.dx * k / s.steps, from.y + s.dy * k / s.steps}, 1.0);
    t += s.steps * interval;
    from = {from.x + s.dx, from.y + s.dy};
  }
  // The release lands at the last drag's position, 4 ms plus the pause after the last drag, with
  // pressure 0.
  schedule(t + pause + 0.004, appkit::NSEventType::leftMouseUp, from, 0);
}

// Arguments are kind, then "x,y" measured from the window's left and top, then an optional click
// count. Unknown kinds and malformed points are ignored without a message.
void devMouse(const appkit::WindowRef& w, const std::vector<std::string>& a) {
  if (a.size() != 2 && a.size() != 3) return;
  auto xy = split(a[1], ',');
  if (xy.size() != 2) return;
  static const std::map<std::string, std::pair<appkit::NSEventType, double>> kinds{
      {"down", {appkit::NSEventType::leftMouseDown, 1.0}},
      {"up", {appkit::NSEventType::leftMouseUp, 0}},
      {"dragged", {appkit::NSEventType::leftMouseDragged, 1.0}},
      {"moved", {appkit::NSEventType::mouseMoved, 0}}};
  auto kind = kinds.find(a[0]);
  if (kind == kinds.end()) return;
  // The click count defaults to 1 and is truncated. Values below 1 also fall back to 1.
  long clicks = a.size() == 3 && number(a[2]) >= 1 ? static_cast<long>(number(a[2])) : 1;
  // The y value is flipped into the window's bottom-up coordinates. For a 200-point-high window,
  // "10,30" becomes (10, 170).
  NSPoint p{number(xy[0]), w->frame().height() - number(xy[1])};
  auto e = mouse(kind->second.first, w, p, velto_pip::Uptime(), clicks, kind->second.second);
  // Moves are handed straight to the content view's mouseMoved rather than posted to the
  // application queue.
  if (a[0] == "moved") {
    if (auto content = w->contentView()) content->mouseMoved(e);
    return;
  }
  post(e);
}

}  // namespace

namespace velto_pip {
// The button test: hover over one of the engine's corner buttons, click it, then report whether
// the window closed and whether the app was activated.
void RunButtonSelfTest(const std::shared_ptr<VeltoPiPController>& c, const std::string& button) {
  // Without a window nothing is scheduled and no report is written.
  auto w = c->window();
  if (!w) return;
  std::weak_ptr<appkit::NSWindow> weak = w;
  // The click point sits 26 points in from the top corner: the top right for "close", the top left
  // for any other button.
  NSPoint point = button == "close" ? NSPoint{w->frame().width() - 26, w->frame().height() - 26}
                                    : NSPoint{26, w->frame().height() - 26};
  // At 1.5 s a mouse-moved reaches the content view so it sees the pointer over the corner before
  // the click.
  dispatch::Queue::main().after(std::chrono::milliseconds(1500), [weak, point] {
    if (auto win = weak.lock(); win && win->contentView())
      win->contentView()->mouseMoved(mouse(appkit::NSEventType::mouseMoved, win, point, velto_pip::Uptime(), 1, 0));
  });
  // These are shared between the delayed blocks: the 2.1 s block records the activation count and
  // the prevents-activation flag just before clicking, and the 3.1 s report reads them.
  auto before = std::make_shared<long>(0);
  auto prevents = std::make_shared<bool>(false);
  // At 2.1 s a down and an up are posted at the same point with the same uptime, making a single
  // click.
  dispatch::Queue::main().after(std::chrono::milliseconds(2100), [weak, point, before, prevents] {
    auto win = weak.lock();
    if (!win) return;
    *prevents = velto_pip::PreventsActivation(win);
    *before = velto_pip::Activations();
    post(mouse(appkit::NSEventType::leftMouseDown, win, point, velto_pip::Uptime(), 1, 1.0));
    post(mouse(appkit::NSEventType::leftMouseUp, win, point, velto_pip::Uptime(), 1, 0));
  });
  // One second after the click the report is built. "closed" is true if the window is gone or
  // hidden, and "activations" counts the activations since the click. The report goes to stderr
  // and is atomically written into the report folder.
  dispatch::Queue::main().after(std::chrono::milliseconds(3100), [weak, point, before, prevents, button] {
    auto win = weak.lock();
    Value report = Value::object({{"button", button},
                                  {"closed", !win || !win->isVisible()},
                                  {"point", velto_pip::PointText(point)},
                                  {"preventsActivation", *prevents},
                                  {"activations", velto_pip::Activations() - *before},
                                  {"appActive", appkit::NSApplication::shared().isActive()}});
    fprintf(stderr, "[pip-selftest] %s\n", jsonText(report).c_str());
    velto::files::atomicReplace(velto_pip::ReportFolder() + "/pip-button-selftest.json", jsonText(report));
  });
}
}  // namespace velto_pip

namespace {

// A synthetic pinch at a point of the window (x from its left, y down from its top): a began,
// `steps` changed events 1/120 s apart and an ended one (none with "noEnd"), delivered to the
// application's event queue, or as if from another app, and routed like a real one.
std::string devMagnify(const appkit::WindowRef& w, const std::vector<std::string>& a) {
  if (!testInstance()) return "test instances only";
  // Arguments are x, y, total, steps and target, plus an optional "noEnd".
  if (a.size() != 5 && a.size() != 6) return "usage: x,y,total,steps,main|none|otherApp[,noEnd]";
  NSRect f = w->frame();
  // The point is measured from the window's left edge and down from its top. With minX 100 and
  // maxY 800, "20,30" gives the screen point (120, 770).
  NSPoint screen{f.minX() + number(a[0]), f.maxY() - number(a[1])};
  // Each changed event carries factor − 1, with factor = total^(1/steps), so the steps compound to
  // the total. For example, total 2 over 4 steps gives about 1.189, that is 0.189 per event.
  long steps = std::max(1L, static_cast<long>(number(a[3])));
  double factor = std::pow(number(a[2]), 1.0 / static_cast<double>(steps));
  // The browser is the first window in front-to-back order that is not this one, is visible, sits
  // at level 0 and for which VeltoPiPZoom::zooms is false.
  appkit::WindowRef browser;
  for (const auto& candidate : appkit::NSApplication::shared().orderedWindows())
    if (candidate != w && candidate->isVisible() && candidate->level() == 0 && !VeltoPiPZoom::zooms(candidate)) {
      browser = candidate;
      break;
    }
  const std::string& target = a[4];
  // Only the "main" target with a browser found addresses the events to a window. "none" and
  // "otherApp" use window number 0.
  long eventWindow = target == "main" && browser ? browser->windowNumber() : 0;
  bool otherApp = target == "otherApp";
  bool end = a.size() == 5 || a[5] != "noEnd";
  auto send = [screen, eventWindow, otherApp](appkit::NSEventPhase phase, double magnification, double delay) {
    dispatch::Queue::main().after(std::chrono::nanoseconds(static_cast<int64_t>(delay * 1e9)),
                                  [screen, eventWindow, otherApp, phase, magnification] {
      appkit::NSEvent::GestureFields g;
      g.magnification = magnification;
      g.phase = phase;
      // The window is looked up at delivery time. If it still exists the location is converted
      // into its coordinates; otherwise the raw screen point is sent with window number 0.
      auto source = appkit::NSWindow::withNumber(eventWindow);
      NSPoint at = source ? source->convertPointFromScreen(screen) : screen;
      auto e = appkit::NSEvent::gestureEvent(appkit::NSEventType::magnify, at, 0, velto_pip::Uptime(),
                                             source ? eventWindow : 0, g);
      // For "otherApp" the event bypasses the application queue and goes to PinchFromOtherApp.
      if (otherApp) {
        velto_pip::PinchFromOtherApp(e);
      } else {
        post(e);
      }
    });
  };
  // The schedule is: began at 0, changed events at i/120 s, and ended at (steps+1)/120 s unless
  // "noEnd" was given.
  send(appkit::NSEventPhase::began, 0, 0);
  for (long i = 1; i <= steps; ++i) send(appkit::NSEventPhase::changed, factor - 1, static_cast<double>(i) / 120);
  if (end) send(appkit::NSEventPhase::ended, 0, static_cast<double>(steps + 1) / 120);
  // The returned report is computed immediately, before any scheduled event is delivered. It gives
  // the windows found under the point at that moment and whether pinches from other apps are
  // followed.
  auto under = VeltoPiPZoom::windowUnder(screen);
  return jsonText(Value::object({{"pointer", velto_pip::PointText(screen)},
                                 {"topmost", appkit::NSWindow::windowNumberAtPoint(screen, 0)},
                                 {"under", under ? under->windowNumber() : 0L},
                                 {"pip", w->windowNumber()},
                                 {"browser", browser ? browser->windowNumber() : 0L},
                                 {"requestedEventWindow", eventWindow},
                                 {"active", appkit::NSApplication::shared().isActive()},
                                 {"followsOtherApps", velto_pip::FollowsPinchesFromOtherApps()}}));
}

// "rounded" needs all of these: a controller, a content layer whose radius equals the controller's
// corner radius, masking to bounds and a non-opaque window.
Value listing(const appkit::WindowRef& w) {
  auto c = VeltoPiPController::forWindow(w);
  auto contentLayer = w->contentView() ? w->contentView()->layer() : nullptr;
  double radius = contentLayer ? contentLayer->cornerRadius : 0;
  bool rounded = c && contentLayer && radius == c->cornerRadius() && contentLayer->masksToBounds && !w->isOpaque();
  auto screen = velto_pip::ScreenFor(w->frame());
  return Value::object({{"window", w->windowNumber()},
                        {"class", w->className()},
                        {"title", w->title()},
                        {"video", velto_pip::IsChromeVideoPictureInPicture(w)},
                        {"document", velto_pip::IsChromeDocumentPictureInPicture(w)},
                        {"frame", velto_pip::RectText(w->frame())},
                        {"visible", w->isVisible()},
                        {"alpha", w->alphaValue()},
                        {"ignoresMouseEvents", w->ignoresMouseEvents},
                        {"level", w->level()},
                        {"subrole", w->responds(appkit::sel::accessibilitySubrole) ? w->send(appkit::sel::accessibilitySubrole)
                                                                                    : std::string()},
                        // The stand-in windows can always be hidden with their app.
                        {"canHide", true},
                        {"collectionBehavior", w->collectionBehavior},
                        {"joinsFullScreenSpaces", velto_pip::JoinsFullScreenSpaces(w)},
                        {"styled", c != nullptr},
                        {"rounded", rounded},
                        {"cornerRadius", radius},
                        {"rim", c && c->overlay() && c->overlay()->layer() ? c->overlay()->layer()->borderWidth : 0.0},
                        {"keepOnTop", c && c->keepOnTop()},
                        {"stashed", c ? c->stashedEdge() : 0},
                        {"key", w->isKeyWindow()},
                        {"host", c ? c->host() : std::string()},
                        {"backToTab", c && c->view() != nullptr},
                        {"minSize", velto_pip::SizeText(w->contentMinSize())},
                        {"maxSize", velto_pip::SizeText(w->contentRectForFrameRect(NSRect{{0, 0}, w->maxSize}).size)},
                        {"resizable", (w->styleMask() & appkit::NSWindowStyleMask::resizable) != 0},
                        {"visibleFrame", velto_pip::RectText(screen->visibleFrame())}});
}

// The printf attribute lets the compiler check the arguments against the pattern.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char line[1024];
  va_list args;
  va_start(args, pattern);
  // Output longer than 1023 characters is cut off by vsnprintf, so a very long line is truncated
  // rather than overflowing.
  vsnprintf(line, sizeof line, pattern, args);
  va_end(args);
  return line;
}

// Starting from the content view's superview, when there is one, puts the window's frame views in
// the dump as well.
appkit::ViewRef rootOf(const appkit::WindowRef& w) {
  auto content = w->contentView();
  if (!content) return nullptr;
  auto parent = content->superview();
  return parent ? parent : content;
}

// Prints a depth-first pre-order walk with two spaces of indent per level. The layer-present and
// flipped flags are printed as 0 or 1.
void describeViews(const appkit::ViewRef& view, int depth, std::string& out) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  out += format("%sV %s frame %s bounds %s layer %d flipped %d\n", indent.c_str(), view->className().c_str(),
                velto_pip::RectText(view->frame()).c_str(), velto_pip::RectText(view->bounds()).c_str(),
                view->layer() != nullptr, view->isFlipped());
  for (const auto& sub : view->subviews()) describeViews(sub, depth + 1, out);
}

void describeLayers(const appkit::CALayer& layer, int depth, std::string& out) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  // The mask suffix appears only when the layer has a mask layer, and it gives that mask's frame.
  std::string mask = layer.mask ? " layerMask " + velto_pip::RectText(layer.mask->frame) : "";
  out += format("%sL %s %s frame %s bounds %s radius %.2f mask %d curve %s border %.1f opacity %.2f scale %.1f hidden %d%s\n",
                indent.c_str(), layer.className().c_str(), layer.name.c_str(), velto_pip::RectText(layer.frame).c_str(),
                velto_pip::RectText(layer.bounds).c_str(), layer.cornerRadius, layer.masksToBounds, layer.cornerCurve.c_str(),
                layer.borderWidth, layer.opacity, layer.contentsScale, layer.hidden, mask.c_str());
  for (const auto& sub : layer.sublayers()) describeLayers(*sub, depth + 1, out);
}

// The window, its view tree from the root and the root's layer tree, a line each.
std::string layerTree(const appkit::WindowRef& w) {
  std::string out = format("window %s frame %s content %s style %lu scale %.1f opaque %d shadow %d\n",
                           w->className().c_str(), velto_pip::RectText(w->frame()).c_str(),
                           velto_pip::RectText(w->contentRectForFrameRect(w->frame())).c_str(),
                           static_cast<unsigned long>(w->styleMask()), w->backingScaleFactor(), w->isOpaque(), w->hasShadow);
  auto root = rootOf(w);
  if (!root) return out;
  describeViews(root, 0, out);
  // Only the root view's layer tree is printed. Layers of other views appear only if they sit
  // under it.
  if (root->layer()) describeLayers(*root->layer(), 0, out);
  return out;
}

// Returns the first view in depth-first pre-order whose class name matches exactly. A null start
// yields null.
appkit::ViewRef findView(const appkit::ViewRef& view, const char* className) {
  if (!view) return nullptr;
  if (view->className() == className) return view;
  for (const auto& sub : view->subviews())
    if (auto found = findView(sub, className)) return found;
  return nullptr;
}

// How the window frames its content: style, content rectangles, the engine's compositor view,
// the overlay and the corners.
Value framing(const appkit::WindowRef& w, const std::shared_ptr<VeltoPiPController>& c) {
  // The controller is dereferenced without a check. The only caller passes the controller of a
  // window it chose because it has one.
  uint64_t style = w->styleMask();
  auto content = w->contentView();
  // The compositor and overlay rectangles are converted to window coordinates (a null target
  // view), so they compare directly with the content rect.
  auto compositor = findView(content, "ViewsCompositorSuperview");
  auto overlay = c->overlay();
  auto contentLayer = content ? content->layer() : nullptr;
  auto rim = overlay ? overlay->layer() : nullptr;
  return Value::object({
      {"styleMask", static_cast<int64_t>(style)},
      {"fullSizeContentView", (style & appkit::NSWindowStyleMask::fullSizeContentView) != 0},
      {"titled", (style & appkit::NSWindowStyleMask::titled) != 0},
      {"window", velto_pip::SizeText(w->frame().size)},
      {"contentRect", velto_pip::RectText(w->contentRectForFrameRect(w->frame()))},
      {"content", content ? velto_pip::RectText(content->frame()) : std::string()},
      {"compositor", compositor ? velto_pip::RectText(compositor->convertRectToView(compositor->bounds(), nullptr))
                                : std::string()},
      {"overlay", overlay ? velto_pip::RectText(overlay->convertRectToView(overlay->bounds(), nullptr)) : std::string()},
      {"contentRadius", contentLayer ? contentLayer->cornerRadius : 0.0},
      {"contentMasks", contentLayer && contentLayer->masksToBounds},
      {"rimRadius", rim ? rim->cornerRadius : 0.0},
      {"rimWidth", rim ? rim->borderWidth : 0.0},
      {"radius", c->cornerRadius()},
      {"scale", w->backingScaleFactor()},
  });
}

}  // namespace

// A window is listed if it has a controller, or is visible at level 3 or above, or is a document
// picture-in-picture window. It appears once even when several of these hold.
Value VeltoWebView::devPictureInPicture() {
  Value::Array out;
  for (const auto& w : appkit::NSApplication::shared().windows())
    if (VeltoPiPController::forWindow(w) || (w->isVisible() && w->level() >= 3) || velto_pip::IsChromeDocumentPictureInPicture(w))
      out.push_back(listing(w));
  return Value(out);
}

// Actions that need no window are answered first. All others act on the last visible window with a
// controller, and unknown actions return an empty string.
std::string VeltoWebView::devPictureInPictureAction(const std::string& action) {
  // Checks the prefix and, on a match, writes the remainder after it into rest.
  auto starts = [&](const char* prefix, std::string& rest) {
    size_t n = std::strlen(prefix);
    if (action.compare(0, n, prefix) != 0) return false;
    rest = action.substr(n);
    return true;
  };
  std::string rest;
  if (action == "pinchMonitor") return velto_pip::FollowsPinchesFromOtherApps() ? "1" : "0";
  if (starts("zoomSetting:", rest)) {
    if (!testInstance()) return "test instances only";
    auto& defaults = foundation::UserDefaults::standard();
    // "default" removes the key so the default applies again. Any value other than "1" stores
    // false. The reply is the resulting enabled state.
    if (rest == "default") {
      defaults.removeObjectForKey("VCPictureInPictureZoom");
    } else {
      defaults.setBool(rest == "1", "VCPictureInPictureZoom");
    }
    velto_pip::RefreshPinchesFromOtherApps();
    return VeltoPiPZoom::enabled() ? "1" : "0";
  }
  if (action == "appHidden") {
    if (!testInstance()) return "test instances only";
    auto& app = appkit::NSApplication::shared();
    // This posts the did-hide notification with the application as its object, without hiding the
    // application.
    foundation::NotificationCenter::defaultCenter().post(appkit::NSApplicationDidHideNotification,
                                                         static_cast<const runtime::Object*>(&app));
    return "posted";
  }
  appkit::WindowRef w;
  // All windows are scanned and the last visible one with a controller is kept.
  for (const auto& candidate : appkit::NSApplication::shared().windows())
    if (candidate->isVisible() && VeltoPiPController::forWindow(candidate)) w = candidate;
  // With no such window the reply is empty, the same as for an unknown action.
  if (!w) return "";
  auto c = VeltoPiPController::forWindow(w);
  if (action == "selftest") {
    c->runSelfTest();
    return "started";
  }
  if (action == "close" || action == "backToTab") {
    velto_pip::RunButtonSelfTest(c, action);
    return "started";
  }
  if (action == "menu") {
    std::string titles;
    auto menu = c->menu();
    // The menu's item titles are joined with "|".
    for (const auto& item : menu->items()) {
      if (!titles.empty()) titles += "|";
      titles += item->title;
    }
    return titles;
  }
  if (starts("snapshot:", rest)) {
    // The name becomes part of a file name in the data folder: letters, digits, "-" and "_" only.
    bool plain = !rest.empty() && rest.size() <= 64 && std::all_of(rest.begin(), rest.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
    });
    return plain ? c->snapshot(rest) : "bad name";
  }
  if (starts("frame:", rest)) {
    // A rectangle that does not parse is silently ignored, but the reply is still "started".
    if (auto r = rectFrom(rest)) w->setFrame(*r, true);
    return "started";
  }
  // Nothing is changed here. Test instances only receive the note that the window server's alpha
  // is not set.
  if (starts("alpha:", rest)) return testInstance() ? "no CGSSetWindowAlpha" : "test instances only";
  if (starts("mouse:", rest)) {
    devMouse(w, split(rest, ':'));
    return "started";
  }
  if (action == "stash") {
    c->stashAt(1);
    return "started";
  }
  if (action == "unstash") {
    c->unstash();
    return "started";
  }
  if (action == "keepOnTop") {
    // This flips the current keep-on-top state.
    c->setKeepOnTop(!c->keepOnTop());
    return "started";
  }
  if (action == "handle") {
    // This flips the overlay handle's hovered state. Without an overlay nothing happens.
    if (c->overlay()) c->overlay()->handle()->setHovered(!c->overlay()->handle()->hovered());
    return "started";
  }
  if (starts("swipe:", rest)) {
    c->devSwipe(split(rest, ','));
    return "started";
  }
  if (starts("drag:", rest)) {
    // Drag arguments are comma separated, in the order devDrag expects.
    devDrag(w, split(rest, ','));
    return "started";
  }
  if (action == "layers") return layerTree(w);
  if (action == "framing") return jsonText(framing(w, c));
  if (action == "throw") return jsonText(c->throwInfo());
  if (action == "skip") return jsonText(c->skipInfo());
  // The reply is empty when the controller has no resize cursor.
  if (action == "resizeCursor") return c->resizeCursor() ? jsonText(Value(c->resizeCursor()->probe())) : "";
  if (starts("pinch:", rest)) {
    Value::Array args;
    // Each comma-separated part is passed through as a string value.
    for (const auto& part : split(rest, ',')) args.push_back(Value(part));
    VeltoPiPZoom::devPinch(w, args);
    return "started";
  }
  if (action == "pinchStats") return jsonText(VeltoPiPZoom::devPinchStats(w));
  if (action == "standIn") return VeltoPiPZoom::devStandInWindow(w);
  if (action == "lastPinch") return jsonText(VeltoPiPZoom::devLastPinch());
  if (starts("magnify:", rest)) return devMagnify(w, split(rest, ','));
  if (starts("hittable:", rest)) {
    if (!testInstance()) return "test instances only";
    // "1" makes the window take mouse events and any other value makes it ignore them. The reply
    // is the resulting hittability as "1" or "0".
    w->ignoresMouseEvents = rest != "1";
    return w->ignoresMouseEvents ? "0" : "1";
  }
  if (starts("resizeCursor:", rest)) {
    // "on" enables the resize cursor and any other value disables it. Nothing happens without a
    // resize cursor.
    if (c->resizeCursor()) c->resizeCursor()->setEnabled(rest == "on");
    return "started";
  }
  if (action == "interactive") {
    if (!testInstance()) return "test instances only";
    // A background test instance shows its windows clear and deaf to the mouse; this brings one
    // back for a test that needs to see and press it. The window server's alpha can't be set here.
    w->setAlphaValue(1.0);
    w->ignoresMouseEvents = false;
    return "no CGSSetWindowAlpha";
  }
  if (starts("skip:", rest)) {
    NSRect f = w->frame();
    // The amount is parsed with number(), so bad text means 0, and the window's centre is passed
    // in window coordinates. The reply is "no page" when skipBy returns false.
    return c->skipBy(number(rest), {f.width() / 2, f.height() / 2}, 0) ? "started" : "no page";
  }
  return "";
}
