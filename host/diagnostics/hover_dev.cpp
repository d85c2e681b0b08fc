/*
 * Implements the hover probe's dev commands. `HoverProbeDev` splits "command:value[:third]" and
 * dispatches to helpers that stage a condition: global dev flags, extra key windows, a replaced
 * `isMainWindow`, an invisible window over the browser, or views laid over a page. Each answers
 * with a short text or the probe's JSON state. Staged objects live in file statics (`gDevCovers`,
 * the cover window, the per-command windows), so a later command such as "cover:off",
 * "invisibleCover:off" or "notMain:0" can undo them. Points arrive in root coordinates and are
 * converted to window coordinates through the interface scale.
 */
#include "host/diagnostics/hover_dev.h"

#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "base/json.h"
#include "host/diagnostics/focus_trace.h"
#include "host/diagnostics/hover_check.h"
#include "host/diagnostics/hover_probe.h"
#include "host/diagnostics/instance.h"
#include "host/diagnostics/window_roles.h"
#include "host/windows/interface_scale.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/application.h"
#include "platform/modules/react_view.h"
#include "platform/runtime/replace_method.h"

namespace velto_host {
namespace {

using appkit::NSPoint;
using appkit::NSRect;
using appkit::ViewRef;
using appkit::WindowRef;
using namespace hover_probe;

// The views laid by `DevCover`; every "cover" command removes them before doing anything else.
std::vector<ViewRef> gDevCovers;
// The one window for which the replaced `isMainWindow` answers false; held weakly so the override
// does not keep a closed window alive.
std::weak_ptr<appkit::NSWindow> gDevNotMainWindow;
// The class's `isMainWindow` implementation from before the replacement, still used for every
// window other than the target.
runtime::Implementation<bool()> gSavedIsMainWindow;

const auto& kIsMainWindow = appkit::sel::isMainWindow;

// Keeps empty pieces: "a::b" gives {"a", "", "b"} and "" gives {""}, so the result is never empty
// and `parts[0]` always exists.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// "100,50" parses to root point (100, 50) and is converted to window coordinates; extra parts such
// as ",click" are ignored. Fewer than two parts, or a part `std::stod` cannot read (it throws),
// gives (-1, -1).
NSPoint TopLeftPoint(const WindowRef& window, const std::string& text) {
  auto parts = Split(text, ',');
  if (parts.size() < 2) return {-1, -1};
  try {
    return VeltoInterfaceScale::windowPointFromRoot({std::stod(parts[0]), std::stod(parts[1])}, window);
  } catch (const std::exception&) {
    return {-1, -1};
  }
}

// `episodeReason` is empty while no episode is open; the counts are widened to `int64_t` for the
// JSON value.
std::string DevHoverState() {
  EpisodeView e = Episode();
  velto::Value::Object state{{"verdict", LastVerdict()},
                             {"open", e.open},
                             {"episodeReason", e.open ? ReasonName(e.reason) : ""},
                             {"healed", e.healed},
                             {"healWorked", static_cast<int64_t>(e.healWorked)},
                             {"healRefused", HealRefusalName(e.healRefused)},
                             {"healRefusedLast", HealRefusalName(e.healRefusedLast)},
                             {"healRefusedWindow", e.healRefusedWindow},
                             {"otherWindowClicks", static_cast<int64_t>(e.otherWindowClicks)},
                             {"pending", ReasonName(PendingReason())},
                             {"watching", HoverWatchInstalled()},
                             {"emitted", EmittedEpisodes()}};
  return velto::JSONText(velto::Value(std::move(state)));
}

// One window per command name, cached in the static map and made on first use. "panelKey" gets a
// class named "NSPanel" registered under `NSWindow`; other commands get a plain `NSWindow`.
WindowRef DevWindow(const std::string& command) {
  static std::map<std::string, WindowRef> windows;
  WindowRef& window = windows[command];
  if (!window) {
    runtime::Class* panel = command == "panelKey" ? &runtime::Class::named("NSPanel", &appkit::NSWindow::runtimeClass())
                                                  : &appkit::NSWindow::runtimeClass();
    window = appkit::NSWindow::make({{0, 0}, {40, 40}}, appkit::NSWindowStyleMask::titled, *panel);
  }
  return window;
}

std::string DevMakeKey(const WindowRef& window, const std::string& command, const std::string& value) {
  WindowRef made = DevWindow(command);
  // Only the panel is ordered front; the "hiddenKey" window becomes key without ever being shown.
  if (command == "panelKey") made->orderFront(nullptr);
  // With "main" the window is made transparent, deaf to the mouse, sent to the back and made main,
  // so the next line leaves both key and main on a window nobody can see.
  if (value == "main") {
    made->setAlphaValue(0);
    made->ignoresMouseEvents = true;
    made->orderBack(nullptr);
    made->makeMainWindow();
  }
  made->makeKeyWindow();
  auto& app = appkit::NSApplication::shared();
  return "key " + DescribeFocusWindow(app.keyWindow()) + ", main " + DescribeFocusWindow(app.mainWindow()) + ", browser " +
         DescribeFocusWindow(window);
}

// Replaces `isMainWindow` once, on the class of the first non-null window passed, so every window
// of that class runs the replacement. It answers false only for the window in `gDevNotMainWindow`
// and otherwise defers to the saved implementation (false if there was none). Later calls only set
// or clear the target.
void DevNotMain(const WindowRef& window, bool on) {
  static bool replaced = false;
  if (!replaced && window) {
    replaced = true;
    runtime::Class& cls = window->objectClass();
    gSavedIsMainWindow = velto_runtime::CurrentImplementation(cls, kIsMainWindow);
    velto_runtime::ReplaceMethodWith(&cls, kIsMainWindow, [](runtime::Object& self) {
      if (gDevNotMainWindow.lock().get() == &self) return false;
      return gSavedIsMainWindow ? gSavedIsMainWindow(self) : false;
    });
  }
  gDevNotMainWindow = on ? window : nullptr;
}

// One borderless window at zero alpha, made on the first call at the browser window's frame and
// kept for later calls.
std::string DevInvisibleCover(const WindowRef& window, const std::string& value) {
  static WindowRef cover;
  if (!cover) {
    cover = appkit::NSWindow::make(window->frame(), appkit::NSWindowStyleMask::borderless);
    cover->setAlphaValue(0);
  }
  if (value == "off") {
    cover->orderOut(nullptr);
    return "removed";
  }
  if (value == "click") {
    // The centre in the cover's own coordinates: a 400 x 300 frame gives (200, 150). A down and an
    // up are sent there so the app sees a whole click on the cover window.
    NSPoint centre{cover->frame().size.width / 2, cover->frame().size.height / 2};
    auto& app = appkit::NSApplication::shared();
    for (auto type : {appkit::NSEventType::leftMouseDown, appkit::NSEventType::leftMouseUp}) {
      app.sendEvent(appkit::NSEvent::mouseEvent(type, centre, 0, diagnostics::Uptime(), cover->windowNumber(), 1, 1.0));
    }
    return DevHoverState();
  }
  // Any other value shows the cover: it takes mouse events again, follows the browser window's
  // current frame and is ordered directly above it.
  cover->ignoresMouseEvents = false;
  cover->setFrame(window->frame(), false);
  cover->orderWindow(appkit::NSWindowOrderingMode::above, window->windowNumber());
  char text[64];
  std::snprintf(text, sizeof text, "cover #%ld visible %d", cover->windowNumber(), cover->isVisible() ? 1 : 0);
  return text;
}

// Every call first removes the earlier covers, so "off" only has to return. "rn" and "rnShown" lay
// a React view in the controller's root; any other mode lays a plain view in the page's superview.
// "rn" and "clear" make it fully transparent.
std::string DevCover(const WindowRef& window, const std::string& mode, const std::string& pointText) {
  for (const auto& view : gDevCovers) view->removeFromSuperview();
  gDevCovers.clear();
  if (mode == "off") return "uncovered";
  NSPoint point = TopLeftPoint(window, pointText);
  ViewRef page = PageAt(window, point);
  if (!page) return "no page there";
  bool rn = mode == "rn" || mode == "rnShown";
  ViewRef host;
  if (rn) {
    if (auto controller = VeltoWindowController::forNSWindow(window)) host = controller->root();
  } else {
    host = page->superview();
  }
  if (!host) return "no host";
  ViewRef view = rn ? ViewRef(std::make_shared<modules::ReactView>()) : appkit::NSView::make();
  // The page's bounds go to window coordinates and then into the host's, so the cover lands
  // exactly over the page even when the host is not the page's superview.
  NSRect inWindow = page->convertRectToView(page->bounds(), nullptr);
  NSPoint origin = host->convertPointFromView(inWindow.origin, nullptr);
  view->setFrame({origin, inWindow.size});
  if (mode == "rn" || mode == "clear") view->setAlphaValue(0);
  host->addSubview(view);
  gDevCovers.push_back(view);
  // The class of the view now hit at the point shows whether the cover ended up on top.
  ViewRef hit = HitAt(window, point);
  return hit ? hit->className() : "none";
}

// Samples the frame view on a 16-point grid at cell centres (8, 24, …; a 400-wide frame gives 25
// columns). A point counts when a page lies under it but the hit view is outside any page and
// see-through. Each such hit is described with up to six ancestors as class(alpha){window rect},
// joined by " < ", and identical chains are reported once, one per line.
std::string DevSeeThroughCovers(const WindowRef& window) {
  ViewRef frame = window->frameView();
  if (!frame) return "";
  std::set<std::string> seen;
  std::vector<std::string> chains;
  NSRect bounds = frame->bounds();
  for (double y = 8; y < bounds.size.height; y += 16) {
    for (double x = 8; x < bounds.size.width; x += 16) {
      NSPoint point{x, y};
      if (!PageAt(window, point)) continue;
      ViewRef hit = HitAt(window, point);
      if (!hit || EnclosingPage(hit) || !SeeThrough(hit)) continue;
      std::string chain;
      int count = 0;
      for (ViewRef v = hit; v && count < 6; v = v->superview(), ++count) {
        NSRect r = v->convertRectToView(v->bounds(), nullptr);
        char part[160];
        std::snprintf(part, sizeof part, "%s(%.2f){{%g, %g}, {%g, %g}}", v->className().c_str(), v->alphaValue(),
                      r.origin.x, r.origin.y, r.size.width, r.size.height);
        chain += (count ? " < " : "") + std::string(part);
      }
      if (seen.insert(chain).second) chains.push_back(chain);
    }
  }
  std::string out;
  for (size_t i = 0; i < chains.size(); ++i) out += (i ? "\n" : "") + chains[i];
  return out;
}

// Makes the first window the blocker-page test accepts the key window and reports both; with no
// such window only the message is returned.
std::string DevBlockerKey() {
  auto& app = appkit::NSApplication::shared();
  for (const auto& window : app.windows()) {
    if (!diagnostics::IsHiddenPageWindow(window)) continue;
    window->makeKeyWindow();
    return "blocker " + DescribeFocusWindow(window) + ", key " + DescribeFocusWindow(app.keyWindow());
  }
  return "no blocker-page window";
}

}  // namespace

std::string HoverProbeDev(const WindowRef& window, const std::string& argument) {
  auto parts = Split(argument, ':');
  std::string command = parts[0];
  std::string value = parts.size() > 1 ? parts[1] : "";
  if (command == "watch") {
    // Background watching is on only for "1"; turning it off stops the watch only while the app is
    // in the background.
    gHoverWatchInBackground = value == "1";
    if (gHoverWatchInBackground) StartHoverWatch();
    else if (Background()) StopHoverWatch();
    return DevHoverState();
  }
  if (command == "check") {
    // A value ending in ",click" makes a click check; anything else, including an empty value,
    // makes a move check.
    bool click = value.size() >= 6 && value.compare(value.size() - 6, 6, ",click") == 0;
    // The point is the value's first two parts; a missing one checks at (-1, -1).
    HandleHoverCheck(window, click ? HoverTrigger::click : HoverTrigger::move, VeltoConsentStamp::begin(),
                     TopLeftPoint(window, value));
    return DevHoverState();
  }
  // Commands that need a window check for it; with no window they fall through to the final state
  // answer, as any unknown command does.
  if (command == "preventKey") {
    if (window) window->setValueForKey("preventKeyWindow", velto::Value(value == "1"));
    return DescribeFocusWindow(window);
  }
  if (command == "halfActive") {
    gDevHalfActive = value == "1";
    return HoverProbeLine();
  }
  if (command == "menuActive") {
    gDevMenuActive = value == "1";
    char text[96];
    std::snprintf(text, sizeof text, "menuActive %d, real %d, menu shown %d", MenuActive(window) ? 1 : 0,
                  WindowFlag(window, "hasViewsMenuActive") ? 1 : 0, MenuShown(window) ? 1 : 0);
    return text;
  }
  if (command == "hiddenKey" || command == "panelKey") return DevMakeKey(window, command, value);
  if (command == "notMain") {
    DevNotMain(window, value == "1");
    return DescribeFocusWindow(window);
  }
  if (command == "invisibleCover" && window) return DevInvisibleCover(window, value);
  if (command == "responderNil") {
    // Nothing in the stand-in can leave a window without any first responder: clearing it makes
    // the window itself first, which the check names "window".
    if (value == "1" && window) window->makeFirstResponder(nullptr);
    FocusHolder holder = HolderOf(window);
    char text[96];
    std::snprintf(text, sizeof text, "responder %s, lost %d", HolderName(holder), ResponderLost(holder, true) ? 1 : 0);
    return text;
  }
  if (command == "seeThrough" && window) return DevSeeThroughCovers(window);
  if (command == "blockerKey") return DevBlockerKey();
  if (command == "cover" && window) return DevCover(window, value, parts.size() > 2 ? parts[2] : "");
  return DevHoverState();
}

}  // namespace velto_host
