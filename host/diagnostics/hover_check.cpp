/*
 * Works out why hovering over a page view may not reach it, from the app's activation state, the
 * key and main windows, window flags, the page view under the point and the window's first
 * responder. Probe samples all of these into a HoverCheck, then PageReason picks one HoverReason.
 * When the page refuses a synthetic mouse-move, PageReason also records what view covers the
 * point, whether it is see-through and how much of the page it overlaps. IsProblem decides which
 * reasons count as faults for a trigger. DescribeCheck turns a check into one text line, and each
 * name table maps enum values to the words used there.
 */
#include "host/diagnostics/hover_check.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "host/diagnostics/instance.h"
#include "host/diagnostics/window_roles.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/clock.h"

namespace velto_host::hover_probe {

// gDevHalfActive makes CurrentActivation report runningActive and frontmost as true;
// gDevMenuActive makes MenuActive true for every window.
bool gDevHalfActive = false;
bool gDevMenuActive = false;

namespace {

using appkit::NSPoint;
using appkit::NSRect;
using appkit::ViewRef;
using appkit::WindowRef;

constexpr const char* kPageClassName = "RenderWidgetHostViewCocoa";
// The run-time name of the native-module framework's view base; the stand-in framework has none.
constexpr const char* kFrameworkViewClassName = "ModulesView";

// Entry i of each table names value i of its enum, so entries keep enum order; NameIn answers
// "unknown" for values outside a table.
const char* const kReasonNames[] = {"fine", "halfActive", "staleMenu", "notKeyOrMain", "coveredByView", "responderLost",
                                    "coveredByWindow"};
const char* const kTriggerNames[] = {"move", "click", "recheck", "key"};
const char* const kKindNames[] = {"none", "hidden", "blockerPage", "internal", "veltoPanel", "popup", "browser", "other"};
const char* const kCoverNames[] = {"none", "reactNative", "chromium", "other"};
const char* const kHolderNames[] = {"none", "window", "otherWindow", "page", "control"};
const char* const kCoverViewNames[] = {"none",    "rnView",   "rnText", "rnImage", "rnTextInput", "rnScroll", "rnOther",
                                       "modules", "pageHost", "velto",  "appKit",  "chromium",    "other"};
const char* const kCoverSizeNames[] = {"none", "small", "large", "full"};
const char* const kRefusalNames[] = {"none",       "notVisible", "notOnActiveSpace", "notInFront", "modalWindow",
                                     "attachedSheet", "savePanel", "menuActive",     "menuShown",  "fullScreenMoving",
                                     "notClick",   "keyPopup",   "notEligible"};
// Indexed by the kind, level and parent numbers that DescribeMenuWindow assigns, for example kind
// 7 is "velto" and level 3 is "popUp".
const char* const kMenuKinds[] = {"window", "panel", "menu", "sharing", "tooltip", "popover", "fullScreen", "velto", "other"};
const char* const kMenuLevels[] = {"normal", "floating", "raised", "popUp"};
const char* const kMenuParents[] = {"none", "browser", "other"};

// The bounds check covers both ends: with the seven reason names, -1 and 7 both give "unknown"
// while 6 gives "coveredByWindow".
template <size_t N>
const char* NameIn(const char* const (&table)[N], int32_t value) {
  return value >= 0 && static_cast<size_t>(value) < N ? table[value] : "unknown";
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
bool StartsWith(const std::string& text, const char* part) { return text.rfind(part, 0) == 0; }

// False when no class of that name is registered, so an absent framework simply never matches.
bool IsKind(const runtime::Object& object, const char* className) {
  runtime::Class* cls = runtime::Class::named(std::string_view(className));
  return cls && object.isKindOf(*cls);
}

WindowRef WindowOf(const ViewRef& view) { return view ? view->window() : nullptr; }

std::shared_ptr<VeltoWindowController> Controller(const WindowRef& window) {
  return VeltoWindowController::forNSWindow(window);
}

bool IsPanel(const WindowRef& window) { return Contains(window->className(), "Panel"); }

// Converting to a null view gives window coordinates, the same space as the points the probe
// receives.
NSRect BoundsInWindow(const ViewRef& view) { return view->convertRectToView(view->bounds(), nullptr); }

double Area(NSRect r) { return r.size.width * r.size.height; }

// Non-overlapping or edge-touching rectangles give a zero rectangle; {0,0,100,100} with
// {50,50,100,100} gives {50,50,50,50}.
NSRect Intersection(NSRect a, NSRect b) {
  double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
  double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  if (x1 <= x0 || y1 <= y0) return NSRect{{0, 0}, {0, 0}};
  return NSRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

// Half-open: a point on the right or top edge is outside, so adjacent rectangles never both
// contain it.
bool Inside(NSRect r, NSPoint p) {
  return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width && p.y < r.origin.y + r.size.height;
}

// Whole seconds of wall time as local HH:MM:SS; eight characters fit the 16-byte buffer.
std::string LocalClock() {
  time_t seconds = static_cast<time_t>(foundation::Clock::wallMillis() / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

// The engine's own classes, by name: the stand-in registers no bundle per class.
bool FromEngineBundle(const runtime::Class& cls) {
  // Exact class names only, so a subclass of one of these is not counted as the engine's.
  static const char* const kEngineClasses[] = {kPageClassName, "WebContentsViewCocoa", "ZozuvIzirPageView",
                                               "NativeWidgetMacNSWindow", "NativeWidgetMacFramelessNSWindow"};
  for (const char* name : kEngineClasses) {
    if (cls.name() == name) return true;
  }
  return false;
}

// Any class that is not the engine's and has no NS, _NS or CA prefix counts as the main bundle's.
bool FromMainBundle(const runtime::Class& cls) {
  const std::string& name = cls.name();
  if (FromEngineBundle(cls)) return false;
  return !(StartsWith(name, "NS") || StartsWith(name, "_NS") || StartsWith(name, "CA"));
}

const char* ReasonName(HoverReason v) { return NameIn(kReasonNames, static_cast<int32_t>(v)); }
const char* TriggerName(HoverTrigger v) { return NameIn(kTriggerNames, static_cast<int32_t>(v)); }
const char* KindName(FocusWindowKind v) { return NameIn(kKindNames, static_cast<int32_t>(v)); }
const char* CoverName(PageCover v) { return NameIn(kCoverNames, static_cast<int32_t>(v)); }
const char* HolderName(FocusHolder v) { return NameIn(kHolderNames, static_cast<int32_t>(v)); }
const char* CoverViewName(CoverView v) { return NameIn(kCoverViewNames, static_cast<int32_t>(v)); }
const char* CoverSizeName(CoverSize v) { return NameIn(kCoverSizeNames, static_cast<int32_t>(v)); }
const char* HealRefusalName(HealRefusal v) { return NameIn(kRefusalNames, static_cast<int32_t>(v)); }

// "none" when no menu window was described, else kind:level:parent, for example kind 2, level 3,
// parent 1 gives "menu:popUp:browser".
std::string MenuWindowName(const MenuWindowInfo& info) {
  if (!info.set) return "none";
  return std::string(NameIn(kMenuKinds, info.kind)) + ":" + NameIn(kMenuLevels, info.level) + ":" +
         NameIn(kMenuParents, info.parent);
}

// Three sources: the dev flag forces two fields true, the Background() branch copies appActive
// into both, and otherwise the running application and the workspace's frontmost application
// answer.
Activation CurrentActivation() {
  Activation a;
  a.appActive = appkit::NSApplication::shared().isActive();
  if (gDevHalfActive) {
    a.runningActive = a.frontmost = true;
  } else if (Background()) {
    a.runningActive = a.frontmost = a.appActive;
  } else {
    auto current = appkit::NSRunningApplication::currentApplication();
    a.runningActive = current->isActive();
    a.frontmost = appkit::NSWorkspace::shared().frontmostApplication() == current;
  }
  return a;
}

// A null window or one not answering the key gives false; a bool is taken as is and a number
// counts when nonzero.
bool WindowFlag(const WindowRef& window, const std::string& key) {
  if (!window || !window->respondsToSelector(key)) return false;
  velto::Value value = window->valueForKey(key);
  if (value.isBool()) return value.asBool();
  return value.isNumber() && value.asDouble() != 0;
}

bool PreventsKey(const WindowRef& window) { return WindowFlag(window, "preventKeyWindow"); }

bool MenuActive(const WindowRef& window) { return gDevMenuActive || WindowFlag(window, "hasViewsMenuActive"); }

bool IsBrowserWindow(const WindowRef& window) {
  if (!window || diagnostics::IsHiddenPageWindow(window)) return false;
  auto controller = Controller(window);
  return controller && controller->root() && !controller->standalone() && !controller->stray() && !controller->internal();
}

// An alpha under 0.01 counts as invisible, as does a miniaturized or not-visible window.
bool Invisible(const WindowRef& window) {
  return !window->isVisible() || window->alphaValue() < 0.01 || window->isMiniaturized();
}

// The hidden-page check comes before visibility, and windows with a controller are classed before
// the popup guesses, so a controller window at a raised level is still internal, browser or
// veltoPanel.
FocusWindowKind KindOf(const WindowRef& window, bool includeInvisible) {
  if (!window) return FocusWindowKind::none;
  if (diagnostics::IsHiddenPageWindow(window)) return FocusWindowKind::blockerPage;
  if (!includeInvisible && Invisible(window)) return FocusWindowKind::hidden;
  if (auto controller = Controller(window)) {
    if (controller->standalone() || controller->stray() || controller->internal()) return FocusWindowKind::internal;
    return controller->root() ? FocusWindowKind::browser : FocusWindowKind::veltoPanel;
  }
  if (IsPanel(window) || window->isSheet() || window->parentWindow() || window->level() > 0 ||
      Contains(window->className(), "Menu")) {
    return FocusWindowKind::popup;
  }
  return FocusWindowKind::other;
}

// The static keeps a class once found; while the lookup fails, each call tries again, so a class
// registered after the first call is still found.
runtime::Class* PageClass() {
  static runtime::Class* cls = runtime::Class::named(std::string_view(kPageClassName));
  if (!cls) cls = runtime::Class::named(std::string_view(kPageClassName));
  return cls;
}

// Depth-first from the frame view, pushing children in reverse so they are visited in subview
// order; hidden subtrees are skipped and page views are not entered, and the last page in walk
// order that contains the point is the one returned.
ViewRef PageAt(const WindowRef& window, NSPoint point) {
  runtime::Class* page = PageClass();
  if (!window || !page) return nullptr;
  ViewRef frame = window->frameView();
  if (!frame) return nullptr;
  ViewRef found;
  std::vector<ViewRef> stack{frame};
  while (!stack.empty()) {
    ViewRef view = stack.back();
    stack.pop_back();
    if (view->isHidden()) continue;
    if (view->isKindOf(*page)) {
      if (Inside(BoundsInWindow(view), point)) found = view;
      continue;
    }
    auto children = view->subviews();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return found;
}

// Starts at the view itself, so a page view is its own enclosing page; a null view gives null.
ViewRef EnclosingPage(const ViewRef& view) {
  runtime::Class* page = PageClass();
  if (!page) return nullptr;
  for (ViewRef v = view; v; v = v->superview()) {
    if (v->isKindOf(*page)) return v;
  }
  return nullptr;
}

// The window point goes into the frame view's coordinates because hitTest takes points in the
// receiver's superview space, which for the content view is the frame view.
ViewRef HitAt(const WindowRef& window, NSPoint point) {
  if (!window) return nullptr;
  ViewRef frame = window->frameView();
  ViewRef content = window->contentView();
  if (!frame || !content) return nullptr;
  return content->hitTest(frame->convertPointFromView(point, nullptr));
}

// Builds a mouse-moved event at the point with the current uptime and the window's number and asks
// the page whether it would ignore it; a page without that selector never ignores.
bool PageIgnoresMove(const ViewRef& page, const WindowRef& window, NSPoint point) {
  static const runtime::Selector<bool(const appkit::EventRef&)> shouldIgnore{"shouldIgnoreMouseEvent:"};
  if (!page || !page->responds(shouldIgnore)) return false;
  auto event = appkit::NSEvent::mouseEvent(appkit::NSEventType::mouseMoved, point, 0, diagnostics::Uptime(),
                                           window->windowNumber(), 0, 0);
  return page->send(shouldIgnore, event);
}

// Checked in order: no responder, the window itself, a non-view responder (control), a view in
// another window, then a view inside a page (page) or not (control).
FocusHolder HolderOf(const WindowRef& window) {
  auto first = window ? window->firstResponder() : nullptr;
  if (!first) return FocusHolder::none;
  if (first.get() == window.get()) return FocusHolder::window;
  auto view = std::dynamic_pointer_cast<appkit::NSView>(first);
  if (!view) return FocusHolder::control;
  if (WindowOf(view) != window) return FocusHolder::otherWindow;
  return EnclosingPage(view) ? FocusHolder::page : FocusHolder::control;
}

// The window holding focus itself counts as lost only when the window is key.
bool ResponderLost(FocusHolder holder, bool windowIsKey) {
  switch (holder) {
    case FocusHolder::none:
    case FocusHolder::otherWindow: return true;
    case FocusHolder::window: return windowIsKey;
    default: return false;
  }
}

// Walks up from the hit view and the first ancestor that classifies decides: engine classes before
// main-bundle ones, so an NS view inside an RCT view gives reactNative.
PageCover CoverOf(const ViewRef& view) {
  if (!view) return PageCover::none;
  for (ViewRef v = view; v; v = v->superview()) {
    if (FromEngineBundle(v->objectClass())) return PageCover::chromium;
    if (FromMainBundle(v->objectClass())) return PageCover::reactNative;
  }
  return PageCover::other;
}

// isKindOf also matches subclasses, so the specific React Native classes are tested before the
// general RCTView, and text inputs before text views.
CoverView CoverViewOf(const ViewRef& view) {
  if (!view) return CoverView::none;
  const std::string& name = view->className();
  if (FromEngineBundle(view->objectClass())) return CoverView::chromium;
  if (IsKind(*view, "VeltoWebView")) return CoverView::pageHost;
  if (IsKind(*view, kFrameworkViewClassName)) return CoverView::framework;
  if (IsKind(*view, "RCTBaseTextInputView")) return CoverView::rnTextInput;
  if (IsKind(*view, "RCTTextView")) return CoverView::rnText;
  if (IsKind(*view, "RCTImageView")) return CoverView::rnImage;
  if (IsKind(*view, "RCTScrollView")) return CoverView::rnScroll;
  // AppKit scroll and clip views whose class name starts with RCT count as React Native scroll
  // views.
  if ((IsKind(*view, "NSScrollView") || IsKind(*view, "NSClipView")) && StartsWith(name, "RCT")) return CoverView::rnScroll;
  if (IsKind(*view, "RCTView")) return CoverView::rnView;
  if (StartsWith(name, "RCT")) return CoverView::rnOther;
  if (Contains(name, "Velto")) return CoverView::velto;
  if (StartsWith(name, "NS") || StartsWith(name, "_NS")) return CoverView::appKit;
  return CoverView::other;
}

// The first of the view and its ancestors with alpha or layer opacity under 0.01; null when none
// is.
ViewRef SeeThroughView(const ViewRef& view) {
  for (ViewRef v = view; v; v = v->superview()) {
    if (v->alphaValue() < 0.01) return v;
    if (auto layer = v->layer(); layer && layer->opacity < 0.01) return v;
  }
  return nullptr;
}

bool SeeThrough(const ViewRef& view) { return SeeThroughView(view) != nullptr; }

// The share of the page's area covered: a 1,000 by 500 page with a 200 by 500 overlap gives 0.2,
// small; 0.25 and up is large and 0.9 and up is full.
CoverSize CoverSizeOver(const ViewRef& cover, const ViewRef& page) {
  if (!cover || !page) return CoverSize::none;
  NSRect pageRect = BoundsInWindow(page);
  NSRect overlap = Intersection(BoundsInWindow(cover), pageRect);
  if (Area(pageRect) <= 0 || Area(overlap) <= 0) return CoverSize::none;
  double ratio = Area(overlap) / Area(pageRect);
  if (ratio >= 0.9) return CoverSize::full;
  if (ratio >= 0.25) return CoverSize::large;
  return CoverSize::small;
}

MenuWindowInfo DescribeMenuWindow(const WindowRef& menuWindow, const WindowRef& window) {
  MenuWindowInfo info;
  info.set = true;
  const std::string& name = menuWindow->className();
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Tests run in order, so a class name containing both Menu and Popover is kind 2; the lowercase
  // copy serves only the tooltip test.
  if (Controller(menuWindow)) info.kind = 7;
  else if (Contains(name, "Menu")) info.kind = 2;
  else if (Contains(name, "Sharing")) info.kind = 3;
  else if (Contains(lower, "tooltip")) info.kind = 4;
  else if (Contains(name, "Popover")) info.kind = 5;
  else if (Contains(name, "FullScreen")) info.kind = 6;
  else if (IsPanel(menuWindow)) info.kind = 1;
  else if (name == "NSWindow") info.kind = 0;
  else info.kind = 8;
  long level = menuWindow->level();
  // Level 0 or below maps to 0, 1 to 7 to 1, 8 to 100 to 2, and above 100 to 3; parent is 0 for
  // none, 1 for the window being probed and 2 for any other.
  info.level = level <= 0 ? 0 : level <= 7 ? 1 : level <= 100 ? 2 : 3;
  WindowRef parent = menuWindow->parentWindow();
  info.parent = !parent ? 0 : parent == window ? 1 : 2;
  return info;
}

// The first visible other window that is a child of this one, sits above level 100 or has Menu in
// its class name counts; info, when given, receives its description.
bool MenuShown(const WindowRef& window, MenuWindowInfo* info) {
  for (const auto& other : appkit::NSApplication::shared().windows()) {
    if (other == window || !other->isVisible()) continue;
    if (other->parentWindow() == window || other->level() > 100 || Contains(other->className(), "Menu")) {
      if (info) *info = DescribeMenuWindow(other, window);
      return true;
    }
  }
  return false;
}

// The checks run in a fixed order: half activation first, then a stale menu on a click over a
// page, then the page's refusal of a mouse-move, and responder loss only for key windows.
HoverReason PageReason(HoverCheck& check, const WindowRef& window, NSPoint point, const ViewRef& page, bool click) {
  auto responderReason = [&] {
    if (check.responder == FocusHolder::none || check.responder == FocusHolder::otherWindow ||
        (check.responder == FocusHolder::window && page && click)) {
      return HoverReason::responderLost;
    }
    return HoverReason::fine;
  };
  // Half active means the running application or frontmost state says active while the application
  // object does not.
  if ((check.runningActive || check.frontmost) && !check.appActive) return HoverReason::halfActive;
  if (click && page && check.menuActive && !MenuShown(window)) return HoverReason::staleMenu;
  // Away from any page, only a key window can yield a reason, and that reason is about its
  // responder.
  if (!page) return check.windowKey ? responderReason() : HoverReason::fine;
  if (PageIgnoresMove(page, window, point)) {
    if (!check.windowKey && !check.windowMain) return HoverReason::notKeyOrMain;
    ViewRef hit = HitAt(window, point);
    // A hit view inside some page means nothing covers the point, even though the page refused the
    // move.
    if (EnclosingPage(hit)) return HoverReason::fine;
    check.cover = CoverOf(hit);
    check.coverView = CoverViewOf(hit);
    ViewRef see = SeeThroughView(hit);
    check.coverClear = see != nullptr;
    check.coverClearView = CoverViewOf(see);
    // The size is measured for the see-through view when there is one, else for the hit view.
    check.coverSize = CoverSizeOver(see ? see : hit, page);
    return HoverReason::coveredByView;
  }
  return check.windowKey ? responderReason() : HoverReason::fine;
}

// The cover fields stay at their defaults unless PageReason takes the coveredByView path.
HoverCheck Probe(const WindowRef& window, NSPoint point, bool click) {
  HoverCheck check;
  Activation a = CurrentActivation();
  check.appActive = a.appActive;
  check.runningActive = a.runningActive;
  check.frontmost = a.frontmost;
  auto& app = appkit::NSApplication::shared();
  check.keyWindow = KindOf(app.keyWindow(), false);
  check.mainWindow = KindOf(app.mainWindow(), false);
  check.preventKey = PreventsKey(window);
  check.canKey = window && window->canBecomeKeyWindow();
  check.menuActive = MenuActive(window);
  check.windowKey = window && window->isKeyWindow();
  check.windowMain = window && window->isMainWindow();
  ViewRef page = PageAt(window, point);
  check.overPage = page != nullptr;
  check.responder = HolderOf(window);
  check.reason = PageReason(check, window, point, page, click);
  return check;
}

bool IsProblem(const HoverCheck& check, HoverTrigger trigger) {
  switch (check.reason) {
    case HoverReason::halfActive:
    case HoverReason::staleMenu:
    case HoverReason::responderLost:
    case HoverReason::coveredByWindow: return true;
    // A cover is a problem unless it is an opaque React Native view.
    case HoverReason::coveredByView: return !(check.cover == PageCover::reactNative && !check.coverClear);
    case HoverReason::notKeyOrMain:
      // On a click, a key window that is internal, a Velto panel or a popup explains the refusal;
      // any other key window makes it a problem.
      if (trigger == HoverTrigger::click) {
        if (check.keyWindow == FocusWindowKind::internal || check.keyWindow == FocusWindowKind::veltoPanel ||
            check.keyWindow == FocusWindowKind::popup) {
          return false;
        }
        // The stand-in application runs no modal sessions, so there is never a modal window.
        return true;
      }
      return Unseen(check.keyWindow) && Unseen(check.mainWindow);
    default: return false;
  }
}

// One line: reason, trigger, key and main kinds, active=app/running/frontmost bits, then flags and
// non-default cover fields only when set, ending with " at " and the local clock.
std::string DescribeCheck(const HoverCheck& check, HoverTrigger trigger) {
  std::string line = std::string(ReasonName(check.reason)) + " " + TriggerName(trigger) + " key=" +
                     KindName(check.keyWindow) + " main=" + KindName(check.mainWindow);
  char active[32];
  std::snprintf(active, sizeof active, " active=%d/%d/%d", check.appActive ? 1 : 0, check.runningActive ? 1 : 0,
                check.frontmost ? 1 : 0);
  line += active;
  // The halfActive tag is added whenever the three activation bits differ, whatever reason was
  // chosen.
  if (!(check.appActive == check.runningActive && check.runningActive == check.frontmost)) line += " halfActive";
  if (check.windowKey) line += " windowKey";
  if (check.windowMain) line += " windowMain";
  if (check.preventKey) line += " preventKey";
  if (check.canKey) line += " canKey";
  if (check.menuActive) line += " menuActive";
  if (check.overPage) line += " overPage";
  line += std::string(" responder=") + HolderName(check.responder);
  if (check.cover != PageCover::none) line += std::string(" cover=") + CoverName(check.cover);
  if (check.coverWindow != FocusWindowKind::none) line += std::string(" coverWindow=") + KindName(check.coverWindow);
  if (check.coverClear) line += " coverClear";
  if (check.coverView != CoverView::none) line += std::string(" coverView=") + CoverViewName(check.coverView);
  if (check.coverClearView != CoverView::none) line += std::string(" coverClearView=") + CoverViewName(check.coverClearView);
  if (check.coverSize != CoverSize::none) line += std::string(" coverSize=") + CoverSizeName(check.coverSize);
  return line + " at " + LocalClock();
}

}  // namespace velto_host::hover_probe
