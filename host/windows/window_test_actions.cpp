/*
 * Runs named test actions against one window and answers each with a text reply.
 * `WindowTestAction` splits "name:argument", finds the handler in a table built on first use, and
 * passes it the window and the optional argument. Handlers build mouse and key events, set acted
 * full screen, occlusion and window-server state, report window and page state as JSON, cover
 * windows, or install once-only method swaps that record window drags and responder changes into
 * lists kept for the whole process. Points in arguments are measured from the top-left of the
 * window's root view.
 */
#include "host/windows/window_test_actions.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "host/diagnostics/activation_guards.h"
#include "host/diagnostics/focus_trace.h"
#include "host/diagnostics/hover_dev.h"
#include "host/diagnostics/page_cursor.h"
#include "host/launch_pictures.h"
#include "host/page_view/page_cover.h"
#include "host/page_view/velto_web_view.h"
#include "host/safe_files.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/full_screen_probe.h"
#include "host/windows/interface_scale.h"
#include "host/windows/reserved_keys.h"
#include "host/windows/window_controller.h"
#include "host/windows/window_full_screen.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/visual_effect_view.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"

using appkit::NSPoint;
using appkit::NSRect;
using appkit::WindowRef;
using velto::Value;

namespace velto_window {

namespace {

using Handler = std::function<std::optional<std::string>(const WindowRef&, const std::optional<std::string>&)>;

// Always returns at least one part: "" gives {""}, and "a::b" gives {"a", "", "b"}, so callers may
// read parts[0] without checking.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(by, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Text that isn't a number reads as 0.
double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string digit(bool on) { return on ? "1" : "0"; }

std::string rectText(NSRect r) {
  char out[128];
  std::snprintf(out, sizeof out, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return out;
}

// The view above the content view, or null when there is no window or no content view.
appkit::ViewRef frameView(const WindowRef& window) {
  auto content = window ? window->contentView() : nullptr;
  return content ? content->superview() : nullptr;
}

// The class names of the view and up to five of its superviews, joined by " < ".
std::string describe(const std::shared_ptr<runtime::Object>& object) {
  // Null gives an empty reply, and an object that isn't a view gives only its class name.
  if (!object) return "";
  auto view = std::dynamic_pointer_cast<appkit::NSView>(object);
  if (!view) return object->className();
  std::string out;
  int n = 0;
  for (auto v = view; v && n < 6; v = v->superview(), ++n) out += (n ? " < " : "") + v->className();
  return out;
}

// The point is in window coordinates, as `WindowPointOfArgument` gives it, and the hit test starts
// at the frame view so title-bar parts can be hit too.
appkit::ViewRef hitView(const WindowRef& window, NSPoint point) {
  auto frame = frameView(window);
  return frame ? frame->hitTest(point) : nullptr;
}

double uptime() { return appkit::CACurrentMediaTime(); }

// A plain event with no modifier flags, one click and full pressure, stamped with the current
// media time.
appkit::EventRef mouse(const WindowRef& window, appkit::NSEventType type, NSPoint at) {
  return appkit::NSEvent::mouseEvent(type, at, 0, uptime(), window->windowNumber(), 1, 1.0);
}

appkit::EventRef key(const WindowRef& window, appkit::NSEventType type, uint64_t flags, const std::string& chars,
                     unsigned short code) {
  return appkit::NSEvent::keyEvent(type, {0, 0}, flags, uptime(), window->windowNumber(), {chars, chars, code, false});
}

// Builds the JSON for the full-screen actions. pageFullScreen is added only when the window's
// full-screen object already exists, because asking with `create` false makes none.
std::string fullScreenReport(const WindowRef& window) {
  auto controller = VeltoWindowController::forNSWindow(window);
  auto core = controller ? controller->coreWindow() : nullptr;
  if (!core) return "not an ZozuvIzir window";
  Value::Object report{{"fullScreen", IsWindowFullScreen(window)},
                       {"styleMask", (window->styleMask() & appkit::NSWindowStyleMask::fullScreen) != 0},
                       {"acted", IsActedFullScreen(window)},
                       {"chromeCounts", core->actedFullScreen()}};
  if (auto fs = VeltoWindowFullScreen::ofWindow(core, false)) report.set("pageFullScreen", fs->state());
  return velto::JSONText(Value(std::move(report)));
}

// Covers by window. The weak pointer shows when a window is gone, and the strong one keeps its
// cover window alive. The table is allocated once and never freed, so it is still usable while
// statics are being destroyed.
std::map<const appkit::NSWindow*, std::pair<std::weak_ptr<appkit::NSWindow>, WindowRef>>& covers() {
  static auto* table = new std::map<const appkit::NSWindow*, std::pair<std::weak_ptr<appkit::NSWindow>, WindowRef>>();
  return *table;
}

// Needs exactly "center:name", so a name containing a colon gets the usage reply. The workspace
// notification goes to the workspace's own centre, and the app one goes to the default centre with
// the application as object. Window notifications also carry the window as sender.
std::optional<std::string> postNotification(const WindowRef& window, const std::optional<std::string>& argument) {
  const char* usage = "postNotification:<workspace|app|window|windows>:<name>";
  auto parts = split(argument.value_or(""), ':');
  if (parts.size() != 2) return std::string(usage);
  const std::string& centre = parts[0];
  const std::string& name = parts[1];
  auto& defaults = foundation::NotificationCenter::defaultCenter();
  auto post = [&](foundation::NotificationCenter& c, const std::shared_ptr<runtime::Object>& object) {
    foundation::Notification n{name, object.get(), Value()};
    n.sender = runtime::Id(object);
    c.post(n);
  };
  auto& app = appkit::NSApplication::shared();
  if (centre == "workspace") {
    auto& workspace = appkit::NSWorkspace::shared();
    foundation::Notification n{name, &workspace, Value()};
    workspace.notificationCenter().post(n);
  } else if (centre == "app") {
    foundation::Notification n{name, &app, Value()};
    defaults.post(n);
  } else if (centre == "window") {
    post(defaults, window);
  } else if (centre == "windows") {
    // Posts once per window the application holds, each with that window as object.
    for (const auto& w : app.windows()) post(defaults, w);
  } else {
    return std::string("unknown center");
  }
  return std::string("posted");
}

// Draws the frame view, title bar included, into a PNG at the backing scale. A scale of 0 is taken
// as 2, so an 800 x 600 frame gives a 1600 x 1200 bitmap.
std::optional<std::string> snapshotFrame(const WindowRef& window, const std::optional<std::string>& path) {
  auto frame = frameView(window);
  if (!frame || !frame->layer() || !path || path->empty()) return std::string("no frame layer");
  double scale = window->backingScaleFactor();
  if (scale == 0) scale = 2;
  auto size = frame->frame().size;
  auto bitmap = velto_early_window::MakeBitmap(static_cast<uint32_t>(scale * size.width),
                                               static_cast<uint32_t>(scale * size.height));
  // Every pixel is first filled with the window's background colour, so areas the view tree leaves
  // untouched show that colour.
  if (window->backgroundColor) {
    appkit::CGColor c = window->backgroundColor(false);
    for (size_t i = 0; i + 3 < bitmap.rgba.size(); i += 4) {
      bitmap.rgba[i] = static_cast<uint8_t>(std::lround(c.red * 255));
      bitmap.rgba[i + 1] = static_cast<uint8_t>(std::lround(c.green * 255));
      bitmap.rgba[i + 2] = static_cast<uint8_t>(std::lround(c.blue * 255));
      bitmap.rgba[i + 3] = static_cast<uint8_t>(std::lround(c.alpha * 255));
    }
  }
  velto_early_window::RenderViewTree(frame, *frame, bitmap, scale);
  auto png = velto_early_window::EncodePNG(bitmap);
  // Reports "write failed" both when encoding fails and when the file can't be written.
  if (!png || !WritePictureFile(*path, *png)) return std::string("write failed");
  return std::string("ok");
}

// A ",right" suffix makes a right click, and the point takes only the first two fields, so the
// suffix doesn't change it. The reply names the view hit now, before the click happens.
std::optional<std::string> click(const WindowRef& window, const std::optional<std::string>& argument) {
  std::string arg = argument.value_or("");
  bool right = arg.size() >= 6 && arg.compare(arg.size() - 6, 6, ",right") == 0;
  NSPoint at = WindowPointOfArgument(window, arg);
  auto view = hitView(window, at);
  std::weak_ptr<appkit::NSWindow> weak = window;
  std::weak_ptr<appkit::NSView> weakView = view;
  // The click is sent on a later main-queue turn, so the action's reply goes back first. A window
  // closed meanwhile is skipped through the weak pointer.
  dispatch::Queue::main().async([weak, weakView, at, right] {
    auto w = weak.lock();
    if (!w) return;
    using T = appkit::NSEventType;
    auto down = mouse(w, right ? T::rightMouseDown : T::leftMouseDown, at);
    auto up = mouse(w, right ? T::rightMouseUp : T::leftMouseUp, at);
    auto v = weakView.lock();
    // A page's render view gets its down and up calls directly, without going through the window's
    // event dispatch. Other views get the events through `sendEvent`.
    if (v && v->className() == "RenderWidgetHostViewCocoa") {
      if (right) {
        v->rightMouseDown(down);
        v->rightMouseUp(up);
      } else {
        v->mouseDown(down);
        v->mouseUp(up);
      }
      return;
    }
    w->sendEvent(down);
    w->sendEvent(up);
  });
  return describe(view);
}

// Lists the visible page views as JSON, each with its frame, bounds and direct subviews. Subviews
// are walked front to back, a hidden ancestor hides everything under it, and the walk doesn't go
// below a page view.
std::optional<std::string> tabViews(const WindowRef& window) {
  Value::Array list;
  std::function<void(const appkit::ViewRef&, bool)> walk = [&](const appkit::ViewRef& view, bool hidden) {
    bool isHidden = hidden || view->isHidden();
    if (std::dynamic_pointer_cast<VeltoWebView>(view) || view->className() == "ZozuvIzir.WebKitTab") {
      if (isHidden) return;
      Value::Array subviews;
      for (const auto& sub : view->subviews())
        subviews.push_back(sub->className() + " " + rectText(sub->frame()) + (sub->isHidden() ? " hidden" : ""));
      list.push_back(Value::object({{"class", view->className()},
                                    {"frame", rectText(view->frame())},
                                    {"bounds", rectText(view->bounds())},
                                    {"subviews", Value(std::move(subviews))}}));
      return;
    }
    auto subs = view->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) walk(*it, isHidden);
  };
  if (auto content = window->contentView()) walk(content, false);
  return velto::JSONText(Value(std::move(list)));
}


// The call stack at the caller, one symbol line each.
std::string callStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 1; symbols && i < n; ++i) out += (out.empty() ? "" : "\n") + std::string(symbols[i]);
  std::free(symbols);
  return out;
}

// Filled by the method swaps and emptied by each reply. Both lists are allocated once and never
// freed.
std::vector<std::string>& dragList() {
  static auto* list = new std::vector<std::string>();
  return *list;
}
std::vector<std::string>& responderList() {
  static auto* list = new std::vector<std::string>();
  return *list;
}

// A count line, then the entries separated by "---". Two entries A and B give "2\nA\n---\nB". The
// list is cleared, so each call reports only what came since the previous call.
std::string recorderReply(std::vector<std::string>& list) {
  std::string out = std::to_string(list.size()) + "\n";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "\n---\n" : "") + list[i];
  list.clear();
  return out;
}

// The static's initializer runs once, so the swap wraps `performWindowDragWithEvent` a single time
// however often the action is called. It applies to every window of the class. The first call
// reports "0", since nothing was recorded before the swap.
void installDragRecorder() {
  static bool installed = [] {
    velto_runtime::ReplaceMethod(&appkit::NSWindow::runtimeClass(), appkit::sel::performWindowDragWithEvent,
                                 [](const runtime::Implementation<void(const appkit::EventRef&)>& previous) {
                                   return runtime::Implementation<void(const appkit::EventRef&)>(
                                       [previous](runtime::Object& self, const appkit::EventRef& event) {
                                         dragList().push_back(callStack());
                                         previous(self, event);
                                       });
                                 });
    return true;
  }();
  (void)installed;
}

// Records which responder each window was asked to make first and the stack that asked, then lets
// the earlier implementation decide and returns its answer.
void installResponderRecorder() {
  using Sig = bool(const std::shared_ptr<appkit::NSResponder>&);
  static bool installed = [] {
    velto_runtime::ReplaceMethod(&appkit::NSWindow::runtimeClass(), appkit::sel::makeFirstResponder,
                                 [](const runtime::Implementation<Sig>& previous) {
                                   return runtime::Implementation<Sig>(
                                       [previous](runtime::Object& self, const std::shared_ptr<appkit::NSResponder>& r) {
                                         responderList().push_back("-> " + describe(r) + "\n" + callStack());
                                         return previous(self, r);
                                       });
                                 });
    return true;
  }();
  (void)installed;
}

// Views of the key window take the first click of a page or a text view as if it were active.
void installActiveClicks() {
  static bool installed = [] {
    for (const char* name : {"NSTextView", "RenderWidgetHostViewCocoa", "WKWebView"}) {
      runtime::Class* cls = runtime::Class::named(name);
      // A class that isn't loaded is skipped, and the other classes still get the swap.
      if (!cls) continue;
      velto_runtime::ReplaceMethod(cls, appkit::sel::acceptsFirstMouse,
                                   [](const runtime::Implementation<bool(const appkit::EventRef&)>& previous) {
                                     return runtime::Implementation<bool(const appkit::EventRef&)>(
                                         [previous](runtime::Object& self, const appkit::EventRef& event) {
                                           auto* view = dynamic_cast<appkit::NSView*>(&self);
                                           auto w = view ? view->window() : nullptr;
                                           if (w && w->isKeyWindow()) return true;
                                           return previous(self, event);
                                         });
                                   });
    }
    return true;
  }();
  (void)installed;
}

// A mouse event of the type at the window point, with the flags (and button 2 for another button).
appkit::EventRef mouseOf(const WindowRef& window, appkit::NSEventType type, NSPoint at, long clicks, uint64_t flags,
                         double pressure) {
  using T = appkit::NSEventType;
  // Other-button events carry button number 2 and no pressure value.
  if (type == T::otherMouseDown || type == T::otherMouseUp)
    return appkit::NSEvent::otherMouseEvent(type, at, flags, uptime(), window->windowNumber(), clicks, 2);
  return appkit::NSEvent::mouseEvent(type, at, flags, uptime(), window->windowNumber(), clicks, pressure);
}

// Parses "type:x,y[,clicks[,flags]]". The click count defaults to 0 for moves and 1 otherwise, and
// moves and button releases get pressure 0.
std::optional<std::string> mouseAction(const WindowRef& window, const std::optional<std::string>& argument) {
  const char* usage = "mouse:<down|up|dragged|moved|rightdown|rightup|otherdown|otherup>:<x>,<y>[,<clickCount>[,<flags>[,<eventNumber>]]]";
  auto parts = split(argument.value_or(""), ':');
  if (parts.size() < 2) return std::string(usage);
  using T = appkit::NSEventType;
  static const std::map<std::string, T> types{{"down", T::leftMouseDown},     {"up", T::leftMouseUp},
                                              {"dragged", T::leftMouseDragged}, {"moved", T::mouseMoved},
                                              {"rightdown", T::rightMouseDown}, {"rightup", T::rightMouseUp},
                                              {"otherdown", T::otherMouseDown}, {"otherup", T::otherMouseUp}};
  auto type = types.find(parts[0]);
  if (type == types.end()) return std::string("unknown mouse event");
  auto fields = split(parts[1], ',');
  NSPoint at = WindowPointOfArgument(window, parts[1]);
  bool moved = type->second == T::mouseMoved;
  long clicks = fields.size() > 2 ? std::atol(fields[2].c_str()) : moved ? 0 : 1;
  uint64_t flags = fields.size() > 3 ? std::strtoull(fields[3].c_str(), nullptr, 10) : 0;
  bool light = moved || type->second == T::leftMouseUp || type->second == T::rightMouseUp;
  auto event = mouseOf(window, type->second, at, clicks, flags, light ? 0 : 1.0);
  // The hit view is read before posting, so it names the view under the point when the event was
  // made.
  std::string hit = describe(hitView(window, at));
  // Posted to the application's queue rather than sent, so the event comes in order with any
  // events already queued.
  appkit::NSApplication::shared().postEvent(event);
  return hit;
}

// Takes optional "flags=" parts in any position and at least two points. Each leg between points
// becomes 12 evenly spaced drag events. Points (0,0) and (120,0) give one down, 12 drags 10 apart
// and one up, so 14 events.
std::optional<std::string> dragAction(const WindowRef& window, const std::optional<std::string>& argument) {
  const char* usage = "drag:[flags=<modifier flags>;]<x>,<y>;<x>,<y>[;…]";
  uint64_t flags = 0;
  std::vector<NSPoint> points;
  for (const auto& part : split(argument.value_or(""), ';')) {
    if (part.rfind("flags=", 0) == 0) {
      flags = std::strtoull(part.c_str() + 6, nullptr, 10);
    } else {
      points.push_back(WindowPointOfArgument(window, part));
    }
  }
  if (points.size() < 2) return std::string(usage);
  using T = appkit::NSEventType;
  std::vector<appkit::EventRef> events{mouseOf(window, T::leftMouseDown, points.front(), 1, flags, 1.0)};
  for (size_t k = 1; k < points.size(); ++k) {
    NSPoint a = points[k - 1], b = points[k];
    for (int j = 1; j <= 12; ++j)
      events.push_back(mouseOf(window, T::leftMouseDragged, {a.x + (b.x - a.x) * j / 12, a.y + (b.y - a.y) * j / 12}, 1,
                               flags, 1.0));
  }
  events.push_back(mouseOf(window, T::leftMouseUp, points.back(), 1, flags, 0));
  char reply[512];
  std::snprintf(reply, sizeof reply, "%s (%zu events)", describe(hitView(window, points.front())).c_str(), events.size());
  auto send = [](const appkit::EventRef& event) { appkit::NSApplication::shared().sendEvent(event); };
  // The down goes on the next main-queue turn, and event i follows after 150 + 16·i ms. With 14
  // events the up comes at 150 + 16·13 = 358 ms, which leaves time for a drag loop to start after
  // the down.
  dispatch::Queue::main().async([send, first = events.front()] { send(first); });
  for (size_t i = 1; i < events.size(); ++i)
    dispatch::Queue::main().after(std::chrono::milliseconds(150 + 16 * i), [send, e = events[i]] { send(e); });
  return std::string(reply);
}

// Posts a key-down and takes it back off the queue, so the event has been through the
// application's queue. It then tries, in order, the window's key equivalents, the main menu's, and
// the first responder's keyDown. The reply names the path that took the event.
std::optional<std::string> keysAction(const WindowRef& window, const std::optional<std::string>& argument) {
  auto fields = split(argument.value_or(""), ':');
  if (fields.size() < 2) return std::string("keys:<flags>:<characters>[:<keyCode>]");
  auto event = key(window, appkit::NSEventType::keyDown, std::strtoull(fields[0].c_str(), nullptr, 10), fields[1],
                   fields.size() > 2 ? static_cast<unsigned short>(std::atoi(fields[2].c_str())) : 0);
  auto& app = appkit::NSApplication::shared();
  app.postEvent(event, true);
  auto back = app.nextEventMatchingMask(appkit::eventMask(appkit::NSEventType::keyDown));
  if (!back) return std::string("keys: the key event didn't come back");
  std::string how;
  if (window->performKeyEquivalent(back)) {
    how = "window";
  } else if (auto menu = app.mainMenu(); menu && menu->performKeyEquivalent(back)) {
    how = "mainMenu";
  } else {
    how = "keyDown";
    if (auto r = window->firstResponder()) r->keyDown(back);
  }
  return how + " (first responder " + describe(window->firstResponder()) + ")";
}

// Prints the accessibility tree from the window, one line per element, indented one space per
// level, with its role (or "?") and its non-empty title, label and value joined by " | ". The walk
// stops below depth 40 and stops adding lines once there are more than 400.
std::optional<std::string> axAction(const WindowRef& window, const std::optional<std::string>&) {
  constexpr int kDeepest = 40;
  constexpr size_t kMostLines = 400;
  static const runtime::Selector<std::string()> title{"accessibilityTitle"}, label{"accessibilityLabel"},
      value{"accessibilityValue"};
  std::vector<std::string> lines;
  std::function<void(const runtime::Id&, int)> walk = [&](const runtime::Id& element, int depth) {
    if (!element || depth > kDeepest || lines.size() > kMostLines) return;
    std::string line(static_cast<size_t>(depth), ' ');
    line += element->responds(appkit::sel::accessibilityRole) ? element->send(appkit::sel::accessibilityRole) : "?";
    std::vector<std::string> texts;
    for (const auto* sel : {&title, &label, &value})
      if (element->responds(*sel))
        if (std::string t = element->send(*sel); !t.empty()) texts.push_back(t);
    if (!texts.empty()) line += ": " + velto::strings::join(texts, " | ");
    lines.push_back(line);
    if (!element->responds(appkit::sel::accessibilityChildren)) return;
    for (const auto& child : element->send(appkit::sel::accessibilityChildren)) walk(child, depth + 1);
  };
  walk(window, 0);
  return velto::strings::join(lines, "\n");
}

std::string sizeText(appkit::NSSize s) {
  char out[64];
  std::snprintf(out, sizeof out, "{%g, %g}", s.width, s.height);
  return out;
}

// Reports the window's geometry, style, opacity, shadow, level and close-button rectangle as JSON.
// background, appearance and sheet are always empty strings here. cgBounds stays an empty object
// unless the window-server list has an entry with this window's number.
std::optional<std::string> winfoAction(const WindowRef& window, const std::optional<std::string>&) {
  auto content = window->contentView();
  auto frame = frameView(window);
  auto root = VeltoChromeWindowHost::rootViewOfWindow(window);
  auto close = window->standardWindowButton(appkit::NSWindowButton::close);
  std::string title = window->send(appkit::sel::accessibilityTitle);
  Value::Object info{
      {"frame", rectText(window->frame())},
      {"contentView", content ? content->className() + " " + rectText(content->frame()) : std::string()},
      {"frameView", frame ? frame->className() + " " + rectText(frame->frame()) : std::string()},
      {"root", rectText(root ? root->frame() : NSRect{})},
      {"styleMask", static_cast<int64_t>(window->styleMask())},
      {"minSize", sizeText(window->minSize)},
      {"opaque", window->isOpaque()},
      {"hasShadow", window->hasShadow},
      {"alpha", window->alphaValue()},
      {"level", static_cast<int64_t>(window->level())},
      {"collectionBehavior", static_cast<int64_t>(window->collectionBehavior)},
      {"accessibilityTitle", title},
      {"background", std::string()},
      {"closeButton", close ? rectText(close->convertRectToView(close->bounds(), nullptr)) : std::string()},
      {"appearance", std::string()},
      {"sheet", std::string()},
      {"cgBounds", Value::object()},
  };
  Value::Array effects;
  // Collects each visual-effect view's settings, front to back, from the root view or, when there
  // is no root, from the content view.
  std::function<void(const appkit::ViewRef&)> walk = [&](const appkit::ViewRef& view) {
    if (auto effect = std::dynamic_pointer_cast<appkit::NSVisualEffectView>(view)) {
      char line[256];
      auto size = effect->frame().size;
      std::snprintf(line, sizeof line, "material %ld blending %ld state %ld emphasized %d %s hidden %d alpha %.2f",
                    static_cast<long>(effect->material), static_cast<long>(effect->blendingMode),
                    static_cast<long>(effect->state), 0, sizeText(size).c_str(),
                    effect->isHiddenOrHasHiddenAncestor() ? 1 : 0, effect->alphaValue());
      effects.push_back(std::string(line));
    }
    auto subs = view->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) walk(*it);
  };
  if (auto start = root ? root : content) walk(start);
  info.set("effects", Value(std::move(effects)));
  for (const auto& info2 : appkit::CGWindowListCopyWindowInfo(0, 0))
    if (info2.number == window->windowNumber())
      info.set("cgBounds", Value::object({{"X", info2.bounds.origin.x},
                                          {"Y", info2.bounds.origin.y},
                                          {"Width", info2.bounds.size.width},
                                          {"Height", info2.bounds.size.height}}));
  return velto::JSONText(Value(std::move(info)));
}

// Argument is "marked[|commit]". The marked text is set with the caret at its end, and when a
// commit part is given it is inserted after the marked state has been read.
std::optional<std::string> imeAction(const WindowRef& window, const std::optional<std::string>& argument) {
  auto parts = split(argument.value_or(""), '|');
  auto responder = window->firstResponder();
  if (!responder || !responder->responds(appkit::sel::setMarkedText) || !responder->responds(appkit::sel::hasMarkedText))
    return std::string("first responder isn't a text input client");
  unsigned long units = 0;
  // Counts UTF-16 units from UTF-8. Continuation bytes add 0, four-byte leads add 2 (a surrogate
  // pair) and other bytes add 1. "é€😀" gives 1 + 1 + 2 = 4.
  for (unsigned char c : parts[0]) units += (c & 0xC0) == 0x80 ? 0 : c >= 0xF0 ? 2 : 1;
  responder->send(appkit::sel::setMarkedText, parts[0], appkit::NSRange{units, 0});
  bool marked = responder->send(appkit::sel::hasMarkedText);
  auto text = std::dynamic_pointer_cast<appkit::NSTextView>(responder);
  // Only a text view can report the marked range, and other clients show NSNotFound.
  appkit::NSRange range = text ? text->markedRange() : appkit::NSRange{appkit::NSNotFound, 0};
  if (parts.size() > 1) responder->send(appkit::sel::insertText, parts[1]);
  char out[512];
  std::snprintf(out, sizeof out, "%s marked=%d range={%lu, %lu} after commit marked=%d", describe(responder).c_str(),
                marked ? 1 : 0, range.location, range.length, responder->send(appkit::sel::hasMarkedText) ? 1 : 0);
  return std::string(out);
}

// Action name to handler. The table is built on first use and never freed.
const std::map<std::string, Handler>& actions() {
  static const auto* table = new std::map<std::string, Handler>{
      {"fakeFullScreenMs",
       [](const WindowRef&, const std::optional<std::string>& a) {
         // Milliseconds in, stored as seconds, with negatives clamped to 0. "250" stores 0.25 and
         // replies "250", "-5" replies "0", and text that isn't a number counts as 0.
         double ms = number(a.value_or("0"));
         ActedTransition() = ms < 0 ? 0 : ms / 1000;
         char out[32];
         std::snprintf(out, sizeof out, "%.0f", ActedTransition() * 1000);
         return std::optional<std::string>(out);
       }},
      {"pageCover",
       [](const WindowRef&, const std::optional<std::string>& a) {
         // Only an argument of exactly "1" turns covering on, and anything else, none included,
         // turns it off.
         bool on = a && *a == "1";
         VeltoPageCover::setCoveringEnabled(on);
         return std::optional<std::string>(digit(on));
       }},
      {"fullScreenProbe",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         // An empty argument is passed on as none.
         return std::optional<std::string>(FullScreenProbe(a && !a->empty() ? a : std::nullopt, w));
       }},
      {"windowDrags",
       [](const WindowRef&, const std::optional<std::string>&) {
         installDragRecorder();
         return std::optional<std::string>(recorderReply(dragList()));
       }},
      {"responderChanges",
       [](const WindowRef&, const std::optional<std::string>&) {
         installResponderRecorder();
         return std::optional<std::string>(recorderReply(responderList()));
       }},
      {"fakeActiveClicks",
       [](const WindowRef&, const std::optional<std::string>&) {
         installActiveClicks();
         return std::optional<std::string>("1");
       }},
      {"mouse", mouseAction},
      {"drag", dragAction},
      {"keys", keysAction},
      {"ax", axAction},
      {"winfo", winfoAction},
      {"ime", imeAction},
      {"fakeFullScreenOcclusionMs",
       [](const WindowRef&, const std::optional<std::string>& a) {
         double ms = number(a.value_or("0"));
         // -1 removes the gap, and any other value, negatives included, is stored in seconds. The
         // reply echoes the milliseconds given.
         ActedOcclusionGap() = ms == -1 ? std::nullopt : std::optional<double>(ms / 1000);
         char out[32];
         std::snprintf(out, sizeof out, "%.0f", ms);
         return std::optional<std::string>(out);
       }},
      {"fakeAppActive",
       [](const WindowRef&, const std::optional<std::string>& a) {
         // Comparing the optional with "1" gives false for none. The reply reads activity back
         // from the application after the change.
         velto_host::SetAppActive(a == "1");
         return std::optional<std::string>(digit(appkit::NSApplication::shared().isActive()));
       }},
      {"postNotification", postNotification},
      {"fakeOcclusion",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         // "off" hands the answer back to AppKit, "visible" acts visible, and anything else, none
         // included, acts occluded. The reply is the visible bit of the resulting state.
         if (a == "off")
           ActOcclusion(w, std::nullopt);
         else
           ActOcclusion(w, a == "visible");
         return std::optional<std::string>(digit(w->occlusionState() & appkit::NSWindowOcclusionStateVisible));
       }},
      {"fakeWindowServer",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         // Only "shows" makes the window server list the window, and anything else acts it as not
         // shown.
         ActWindowServer(w, a == "shows");
         return std::optional<std::string>("ok");
       }},
      {"fullScreen",
       [](const WindowRef& w, const std::optional<std::string>&) {
         return std::optional<std::string>(fullScreenReport(w));
       }},
      {"fakeFullScreen",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         // Argument is "1|0[:ms]". A transition is acted only when the wanted state differs from
         // the current one, so asking twice does nothing the second time. The report is taken
         // straight after the call.
         auto fields = split(a.value_or(""), ':');
         bool wanted = fields[0] == "1";
         double seconds = fields.size() > 1 ? number(fields[1]) / 1000 : 0;
         auto controller = VeltoWindowController::forNSWindow(w);
         if (controller && controller->coreWindow() && wanted != IsWindowFullScreen(w))
           ActWindowFullScreen(controller->coreWindow(), wanted, seconds);
         return std::optional<std::string>(fullScreenReport(w));
       }},
      {"fakeFullScreenSilentExit",
       [](const WindowRef& w, const std::optional<std::string>&) {
         // Posts only the will-exit notification, with no did-exit, then clears the acted state on
         // both the window and the engine window. Observers see a leave begin that never finishes.
         foundation::Notification n{appkit::NSWindowWillExitFullScreenNotification, w.get(), Value()};
         n.sender = runtime::Id(w);
         foundation::NotificationCenter::defaultCenter().post(n);
         ClearActedFullScreen(w);
         if (auto core = engine::ZozuvIzirWindow::forNSWindow(w)) core->setActedFullScreen(false);
         return std::optional<std::string>(digit(IsWindowFullScreen(w)));
       }},
      {"snapshotFrame", snapshotFrame},
      {"children",
       [](const WindowRef& w, const std::optional<std::string>&) {
         Value::Array list;
         for (const auto& child : w->childWindows())
           list.push_back(Value::object({{"class", child->className()},
                                         {"frame", rectText(child->frame())},
                                         {"visible", child->isVisible()},
                                         {"title", child->title()}}));
         return std::optional<std::string>(velto::JSONText(Value(std::move(list))));
       }},
      {"hit",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         return std::optional<std::string>(describe(hitView(w, WindowPointOfArgument(w, a.value_or("")))));
       }},
      {"click", click},
      {"pageMove",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         return std::optional<std::string>(velto_host::PageMoveAt(w, WindowPointOfArgument(w, a.value_or(""))));
       }},
      {"focusState",
       [](const WindowRef&, const std::optional<std::string>&) {
         return std::optional<std::string>(velto_host::FocusState());
       }},
      {"hoverProbe",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         return std::optional<std::string>(velto_host::HoverProbeDev(w, a.value_or("")));
       }},
      {"pageCursor",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         return std::optional<std::string>(velto_host::PageCursorDev(w, a.value_or("")));
       }},
      {"type",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         // One character at a time (the stand-in's events carry UTF-8 text, so a character outside
         // the basic plane goes as one event rather than two units).
         std::string text = a.value_or("");
         // Each step takes a lead byte plus its continuation bytes, so "a😀" sends "a" and then the
         // four bytes of 😀 as one event.
         for (size_t i = 0; i < text.size();) {
           size_t n = 1;
           while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
           std::string chars = text.substr(i, n);
           i += n;
           // The first responder is fetched again for each call, because handling a key can move
           // focus.
           if (auto r = w->firstResponder()) r->keyDown(key(w, appkit::NSEventType::keyDown, 0, chars, 0));
           if (auto r = w->firstResponder()) r->keyUp(key(w, appkit::NSEventType::keyUp, 0, chars, 0));
         }
         return std::optional<std::string>(describe(w->firstResponder()));
       }},
      {"reserved",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         // Builds the key-down without sending it and replies with the identifier of the reserved
         // menu item it matches, or "" when none matches.
         auto fields = split(a.value_or(""), ':');
         if (fields.size() < 2) return std::optional<std::string>("reserved:<flags>:<characters>[:<keyCode>]");
         auto event = key(w, appkit::NSEventType::keyDown, std::strtoull(fields[0].c_str(), nullptr, 10), fields[1],
                          fields.size() > 2 ? static_cast<unsigned short>(std::atoi(fields[2].c_str())) : 0);
         auto item = ReservedMenuItemForEvent(event);
         return std::optional<std::string>(item ? item->identifier : "");
       }},
      {"subroles",
       [](const WindowRef&, const std::optional<std::string>&) {
         Value::Array list;
         // Lists visible windows that have no parent, in the application's window order, with
         // their accessibility subroles.
         for (const auto& w : appkit::NSApplication::shared().orderedWindows()) {
           if (!w->isVisible() || w->parentWindow()) continue;
           list.push_back(Value::object({{"number", static_cast<int64_t>(w->windowNumber())},
                                         {"title", w->title()},
                                         {"identifier", w->identifier},
                                         {"subrole", w->send(appkit::sel::accessibilitySubrole)}}));
         }
         return std::optional<std::string>(velto::JSONText(Value(std::move(list))));
       }},
      {"ns",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         // "out" orders the window out, and anything else, none included, orders it front.
         if (a == "out")
           w->orderOut(nullptr);
         else
           w->orderFront(nullptr);
         return std::optional<std::string>("visible=" + digit(w->isVisible()));
       }},
      {"performClose",
       [](const WindowRef& w, const std::optional<std::string>&) {
         std::weak_ptr<appkit::NSWindow> weak = w;
         // Closed on a later main-queue turn, so the reply goes back before any close handling
         // runs.
         dispatch::Queue::main().async([weak] {
           if (auto win = weak.lock()) win->performClose(nullptr);
         });
         return std::optional<std::string>("ok");
       }},
      {"style",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         // Text that isn't a number sets a style mask of 0.
         w->setStyleMask(std::strtoull(a.value_or("0").c_str(), nullptr, 10));
         return std::optional<std::string>("ok");
       }},
      {"shadow",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         w->hasShadow = a == "1";
         return std::optional<std::string>("ok");
       }},
      {"root",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         if (auto root = VeltoChromeWindowHost::rootViewOfWindow(w)) root->setHidden(a == "hide");
         return std::optional<std::string>("ok");
       }},
      {"opaque",
       [](const WindowRef& w, const std::optional<std::string>& a) {
         w->setOpaque(a == "1");
         // A window made non-opaque gets a default-constructed background colour in place of its
         // own.
         if (!w->isOpaque()) w->backgroundColor = [](bool) { return appkit::CGColor{}; };
         return std::optional<std::string>("opaque=" + digit(w->isOpaque()));
       }},
      {"tabviews", [](const WindowRef& w, const std::optional<std::string>&) { return tabViews(w); }},
      {"responder",
       [](const WindowRef& w, const std::optional<std::string>&) -> std::optional<std::string> {
         auto r = w->firstResponder();
         if (!r) return std::nullopt;
         return describe(r);
       }},
      {"lights",
       [](const WindowRef& w, const std::optional<std::string>&) -> std::optional<std::string> {
         // The close button's rectangle in window coordinates, or none when the button is missing
         // or isn't in a view tree.
         auto close = w->standardWindowButton(appkit::NSWindowButton::close);
         if (!close || !close->superview()) return std::nullopt;
         NSRect r = close->convertRectToView(close->bounds(), nullptr);
         char out[96];
         std::snprintf(out, sizeof out, "%.1f,%.1f,%.1f,%.1f", r.origin.x, r.origin.y, r.size.width, r.size.height);
         return std::string(out);
       }},
      {"cover",
       [](const WindowRef& w, const std::optional<std::string>&) {
         // Entries whose window has gone are dropped first. A window keeps one cover, made 4
         // points larger on each side: a frame {{100, 100}, {800, 600}} gives {{96, 96}, {808,
         // 608}}. Each call orders the cover just above the window again.
         auto& table = covers();
         std::erase_if(table, [](const auto& e) { return e.second.first.expired(); });
         auto& entry = table[w.get()];
         if (!entry.second) {
           NSRect f = w->frame();
           auto cover = appkit::NSWindow::make(
               NSRect::make(f.origin.x - 4, f.origin.y - 4, f.size.width + 8, f.size.height + 8), 0);
           // The cover ignores mouse events, so clicks pass to the windows below it. It is kept,
           // not released, when closed, so the table's reference stays valid.
           cover->isReleasedWhenClosed = false;
           cover->setOpaque(true);
           cover->backgroundColor = w->backgroundColor;
           cover->ignoresMouseEvents = true;
           entry = {w, cover};
         }
         entry.second->orderWindow(appkit::NSWindowOrderingMode::above, w->windowNumber());
         return std::optional<std::string>(rectText(entry.second->frame()));
       }},
      {"uncover",
       [](const WindowRef& w, const std::optional<std::string>&) {
         // Orders the cover out and forgets it, and a window without a cover gets the same reply.
         auto& table = covers();
         if (auto found = table.find(w.get()); found != table.end()) {
           if (found->second.second) found->second.second->orderOut(nullptr);
           table.erase(found);
         }
         return std::optional<std::string>("uncovered");
       }},
      {"close-button",
       [](const WindowRef& w, const std::optional<std::string>&) {
         if (auto close = w->standardWindowButton(appkit::NSWindowButton::close)) close->performClick(nullptr);
         return std::optional<std::string>("clicked");
       }},
  };
  return *table;
}

}  // namespace

// Reads "x,y" measured from the top-left of the root view, preferring the interface-scale root
// over the host root, and returns window coordinates. Fields after the second are ignored, and
// fewer than two fields, or no window, give (-1, -1).
NSPoint WindowPointOfArgument(const WindowRef& window, const std::string& argument) {
  auto fields = split(argument, ',');
  if (fields.size() < 2 || !window) return {-1, -1};
  double x = number(fields[0]), y = number(fields[1]);
  auto root = VeltoInterfaceScale::rootOfWindow(window);
  if (!root) root = VeltoChromeWindowHost::rootViewOfWindow(window);
  if (root) {
    NSRect b = root->bounds();
    // An unflipped root counts y from the bottom. With bounds {{0, 0}, {800, 600}}, "10,20"
    // becomes (10, 580) before conversion to the window.
    NSPoint p = root->isFlipped() ? NSPoint{b.origin.x + x, b.origin.y + y}
                                  : NSPoint{b.origin.x + x, b.origin.y + b.size.height - y};
    return root->convertPointToView(p, nullptr);
  }
  auto frame = frameView(window);
  // With no root view, y is taken from the frame view's height, or from 0 when there is no frame
  // view.
  return {x, (frame ? frame->frame().size.height : 0) - y};
}

// Writes under a fresh temporary name in the target's folder, opened relative to a directory
// descriptor and created exclusive, without following links. The data is then synced and renamed
// over the name, so the name holds either its old content or the complete new file.
bool WritePictureFile(const std::string& path, const std::string& bytes) {
  size_t slash = path.rfind('/');
  // "/a.png" uses the root folder, a bare name uses the current one, and a path ending in "/",
  // ".", or ".." is refused.
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  std::string temporary = velto_files::TemporaryName("." + name + ".");
  int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  size_t written = 0;
  while (ok && written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A write returning 0 or an error ends the loop as a failure, and partial writes continue from
    // where they stopped.
    if (n <= 0) ok = false;
    else written += static_cast<size_t>(n);
  }
  // Sync and close both always run. ok stays true only if the writes, the sync and the close all
  // succeeded.
  if (fd >= 0) ok = ::fsync(fd) == 0 && ok, ok = ::close(fd) == 0 && ok;
  // rename replaces whatever the name is (a link included) and never follows it.
  if (ok) ok = ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
  // After any failure the temporary file is removed, so nothing is left behind under the temporary
  // name.
  if (!ok && fd >= 0) ::unlinkat(dir, temporary.c_str(), 0);
  ::close(dir);
  return ok;
}

// Replies none for a null window or an unknown name. "name" passes no argument, while "name:"
// passes an empty one, and handlers may treat those two differently.
std::optional<std::string> WindowTestAction(const std::string& action, const WindowRef& window) {
  if (!window) return std::nullopt;
  size_t colon = action.find(':');
  std::string name = action.substr(0, colon);
  std::optional<std::string> argument;
  if (colon != std::string::npos) argument = action.substr(colon + 1);
  const auto& table = actions();
  auto found = table.find(name);
  if (found == table.end()) return std::nullopt;
  return found->second(window, argument);
}

}  // namespace velto_window
