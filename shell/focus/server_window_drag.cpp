/*
 * Decides, for each window whose content carries a UI root, which views in front of its drag
 * regions block a window move, and answers the window server's move questions from that. `track`
 * records region views and their windows. `classify` walks the root in z-order against the parts
 * of those regions inside the title-bar band and caches the result per window in the one
 * process-wide `State`. The method replacements installed by `capable` read `blocks` and
 * `allOpen`. `refresh` drops that cache and asks the content view to update its drag region, and
 * timers, event monitors and window notifications decide when it runs; the timers run on the main
 * queue.
 */
#include "shell/focus/server_window_drag.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "host/launch_config.h"
#include "host/windows/chrome_window_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/drag_region.h"
#include "platform/engine/window.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/app_context.h"
#include "platform/modules/react_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/runtime/replace_method.h"
#include "shell/views/window_drag_observers.h"

namespace ServerWindowDrag {
namespace {

using appkit::NSPoint;
using appkit::NSRect;
using appkit::NSView;
using appkit::NSWindow;
using appkit::ViewRef;
using appkit::WindowRef;

// Media time in seconds; `refreshedAt` and `scrolledAt` both use it, so their differences are
// plain seconds.
double now() { return appkit::CACurrentMediaTime(); }
foundation::Clock::Duration seconds(double s) {
  return std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

// Per-window bookkeeping made by `watch`. The weak window keeps the entry from holding the window
// alive, and the tokens are removed by `forget` or `testing::reset`.
struct WindowWatch {
  std::weak_ptr<NSWindow> window;
  std::shared_ptr<views::PointerWatcher> watcher;
  std::vector<foundation::NotificationCenter::ObserverToken> observers;
};

// The optionals are computed on first use. `skyLight` nests two so that "not tried yet" differs
// from "tried and failed". Per-window maps are keyed by raw window address.
struct State {
  std::optional<bool> enabled, allOpen, everyMount, capable;
  std::optional<std::optional<appkit::SkyLightFunctions>> skyLight;
  std::vector<std::weak_ptr<NSView>> regions;
  std::map<const NSWindow*, Classification> targets;
  // Keyed by view address. The weak view lets `track` tell a live entry from one whose address was
  // reused.
  std::map<const NSView*, std::pair<std::weak_ptr<NSView>, std::weak_ptr<NSWindow>>> lastWindow;
  std::map<const NSWindow*, WindowWatch> watchers;
  // Media time of each window's last `refresh`; `pointerMoved` uses it to refresh at most once per
  // 0.1 s.
  std::map<const NSWindow*, double> refreshedAt;
  std::map<const NSWindow*, uint64_t> stale;    // the live timer's id
  std::map<const NSWindow*, uint64_t> pending;  // the live work item's id
  // Ids are shared by `stale` and `pending`, so each timer gets a unique one. A timer acts only
  // while its map entry still holds its id, so arming again cancels the earlier timer.
  uint64_t nextItem = 1;
  // Starts at minus infinity so `waitOrRebuild` never waits before the first scroll.
  double scrolledAt = -std::numeric_limits<double>::infinity();
  std::shared_ptr<views::MountWatcher> mounting;
  bool monitorsInstalled = false;
  bool scaleObserved = false;
  std::vector<uint64_t> monitors;
  std::vector<foundation::NotificationCenter::ObserverToken> processObservers;
  Counts counts;
};

State& state() {
  // Allocated once and never freed, so it outlives every timer and observer that reaches it.
  static auto* s = new State();
  return *s;
}

// Kept outside `State`, so `testing::reset`, which replaces `State`, never installs the
// replacements twice.
bool& replacementsInstalled() {
  static bool installed = false;
  return installed;
}

const VeltoLaunchConfig& launch() { return VeltoLaunchConfig::shared(); }

// Recovers a shared pointer from the reference for the host call. The result is null when the
// window has no embedded root.
ViewRef rootOf(const NSWindow& window) {
  auto self = std::const_pointer_cast<NSWindow>(std::static_pointer_cast<const NSWindow>(window.shared_from_this()));
  return VeltoChromeWindowHost::embeddedRootOfWindow(self);
}

// The UI root itself or a view inside it.
bool insideRoot(const NSView& view) {
  WindowRef window = view.window();
  if (!window) return false;
  ViewRef root = rootOf(*window);
  return root && (root.get() == &view || view.isDescendantOf(*root));
}

// In window coordinates with the origin at the bottom: the top strip across the full width. A
// 600-high frame with a 28 band gives (0, 572, width, 28).
NSRect bandRect(NSWindow& window) {
  double b = bandHeight(window);
  NSRect frame = window.frame();
  return NSRect::make(0, frame.height() - b, frame.width(), b);
}

// The pointer (a screen point) is in the window's band, both ends included.
bool pointerInBand(NSWindow& window) {
  NSPoint p = appkit::NSEvent::mouseLocation();
  NSRect frame = window.frame();
  double b = bandHeight(window);
  // With frame maxY 900 and a band of 28, y from 872 to 900 counts.
  return p.x >= frame.minX() && p.x <= frame.maxX() && p.y >= frame.maxY() - b && p.y <= frame.maxY();
}

// Also requires this window to be topmost at the pointer, so another window covering the band
// makes this false.
bool pointerOverBand(NSWindow& window) {
  return NSWindow::windowNumberAtPoint(appkit::NSEvent::mouseLocation(), 0) == window.windowNumber() &&
         pointerInBand(window);
}

// A null event, or a number with no window, gives null; the monitors then pass the event on
// untouched.
WindowRef windowOf(const appkit::EventRef& event) {
  return event ? NSWindow::withNumber(event->windowNumber()) : nullptr;
}

// Erases dead weak entries as a side effect and keeps the order of registration.
std::vector<ViewRef> liveRegions() {
  std::vector<ViewRef> live;
  auto& regions = state().regions;
  for (auto it = regions.begin(); it != regions.end();) {
    if (ViewRef view = it->lock()) {
      live.push_back(view);
      ++it;
    } else {
      it = regions.erase(it);
    }
  }
  return live;
}

// The distinct windows of the region views.
std::vector<WindowRef> trackedWindows() {
  std::vector<WindowRef> windows;
  for (const ViewRef& view : liveRegions())
    if (WindowRef window = view->window(); window && std::find(windows.begin(), windows.end(), window) == windows.end())
      windows.push_back(window);
  return windows;
}

// `Visit` treats later entries as lying in front of earlier ones.
std::vector<ViewRef> zOrdered(const NSView& view) {
  if (auto* react = dynamic_cast<const modules::ReactView*>(&view)) return react->reactZIndexSortedSubviews();
  return view.subviews();
}

// A layer transform other than the plain scale its frame and bounds give.
bool transformed(const NSView& view) {
  auto layer = view.layer();
  if (!layer) return false;
  NSRect frame = view.frame(), bounds = view.bounds();
  // A frame 200 wide over bounds 100 wide gives sx 2. Zero-size bounds use 1, and each matrix
  // element is allowed a difference of 0.0001.
  double sx = bounds.width() > 0 ? frame.width() / bounds.width() : 1;
  double sy = bounds.height() > 0 ? frame.height() / bounds.height() : 1;
  auto plain = appkit::CATransform3D::scale(sx, sy, 1);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(layer->transform.m[r][c] - plain.m[r][c]) >= 0.0001) return true;
  return false;
}

// Whether a press in the open rects that overlap the view would reach the view itself.
bool takesPresses(NSView& view, const std::vector<NSRect>& open) {
  // A view without a superview cannot be hit-tested here and counts as taking presses.
  ViewRef superview = view.superview();
  if (!superview) return true;
  NSRect rect = windowRect(view);
  for (const NSRect& o : open) {
    NSRect g = o.intersection(rect);
    if (g.isEmpty()) continue;
    for (int j = 0; j < 5; ++j) {
      // Samples the centers of a 5 by 3 grid in each overlap. For an overlap at y 570 that is 100
      // by 30, x is 10, 30, … 90 and y is 575, 585, 595.
      double x = g.minX() + (j + 0.5) * g.width() / 5;
      for (double row : {0.5, 1.5, 2.5}) {
        // Converts from window coordinates to the superview's, which `hitTest` expects.
        NSPoint inSuper = superview->convertPointFromView(NSPoint{x, g.minY() + g.height() * row / 3}, nullptr);
        if (view.hitTest(inSuper).get() == &view) return true;
      }
    }
  }
  return false;
}

// Depth-first walk. `layer` 0 means on the path to a region, 1 means behind it, 2 means in front
// of it, and 3 means under a pointer-events-none view in front. A view recorded `false` is open.
// Views that are hidden, or that miss every open rect, are never recorded, so `blocks` treats them
// as blocking.
struct Visit {
  Classification result;
  // Once set, every further visit returns at once, and `classify` discards the partial result.
  bool metTransform = false;

  void visit(const ViewRef& view, int layer) {
    if (metTransform || view->isHidden()) return;
    NSRect rect = windowRect(*view);
    bool overlaps = false;
    for (const NSRect& o : result.open) overlaps = overlaps || !o.intersection(rect).isEmpty();
    if (!overlaps) return;
    if (transformed(*view)) {
      metTransform = true;
      return;
    }
    // Children that lead to a region are walked as layer 0. Earlier siblings lie behind, layer 1,
    // and later ones in front, layer 2.
    if (layer == 0 || leadsToRegion(*view)) {
      result.blocking[view.get()] = false;
      bool pastRegion = false;
      for (const ViewRef& sub : zOrdered(*view)) {
        if (leadsToRegion(*sub)) {
          visit(sub, 0);
          pastRegion = true;
        } else {
          visit(sub, pastRegion ? 2 : 1);
        }
      }
      return;
    }
    if (layer == 2) {
      auto* react = dynamic_cast<modules::ReactView*>(view.get());
      // Both the C++ cast and the runtime class check must agree before pointer-events-none makes
      // the whole subtree open.
      if (react && view->isKindOf(modules::ReactView::runtimeClass()) &&
          react->pointerEvents() == modules::PointerEvents::none) {
        layer = 3;
      } else if (takesPresses(*view, result.open)) {
        result.blocking[view.get()] = view->alphaValue() > 0;
        return;
      }
    }
    result.blocking[view.get()] = false;
    for (const ViewRef& sub : zOrdered(*view)) visit(sub, layer);
  }
};

// Each region's rect in this window, clipped to the band. Hidden regions and regions in other
// windows are skipped, and a band of height 0 yields nothing.
std::vector<NSRect> openRects(NSWindow& window) {
  std::vector<NSRect> open;
  NSRect band = bandRect(window);
  for (const ViewRef& view : liveRegions()) {
    if (view->window().get() != &window || view->isHiddenOrHasHiddenAncestor()) continue;
    NSRect part = windowRect(*view).intersection(band);
    if (!part.isEmpty()) open.push_back(part);
  }
  return open;
}

const std::optional<appkit::SkyLightFunctions>& skyLight() {
  auto& s = state();
  // A failed load is cached as an empty inner optional and is not retried.
  if (!s.skyLight) s.skyLight = appkit::openSkyLight(appkit::kSkyLightPath);
  return *s.skyLight;
}

// Enumerates the rects of the window's region of opaque views that block dragging within `rect`.
// It returns nullopt when the library, the pointer-returning method, the region or the enumerator
// is missing.
std::optional<std::vector<NSRect>> blockingRects(NSWindow& window, NSRect rect) {
  const auto& functions = skyLight();
  if (!functions) return std::nullopt;
  if (!offersPrivateMethod(window, appkit::sel::regionForOpaqueViewsBlockingDraggableFrame, "^")) return std::nullopt;
  appkit::CGSRegion* region = window.send(appkit::sel::regionForOpaqueViewsBlockingDraggableFrame, rect);
  if (!region) return std::nullopt;
  appkit::CGSRegionEnumeratorState* enumerator = functions->regionEnumerator(region);
  if (!enumerator) return std::nullopt;
  std::vector<NSRect> rects;
  while (const NSRect* next = functions->nextRect(enumerator)) rects.push_back(*next);
  functions->releaseRegionEnumerator(enumerator);
  return rects;
}

// ---- Capability and the replacements

using RectSig = NSRect();
using BoolSig = bool();
constexpr runtime::Selector<RectSig> kOpaqueRect = appkit::sel::opaqueRectForWindowMoveWhenInTitlebar;
constexpr runtime::Selector<BoolSig> kCanMove = appkit::sel::mouseDownCanMoveWindow;

// The class has the instance method, and its type encoding matches.
bool hasMethod(runtime::Class& cls, std::string_view selector, const runtime::EncodingMatch& match) {
  runtime::Method* method = cls.instanceMethod(selector);
  return method && match.matches(method->typeEncoding());
}

// Requires the RCTView class and the expected shapes: a CGRect-returning opaque-rect method with
// no arguments on both NSView and the engine content class, a void update method, and a can-move
// method returning BOOL, which is encoded as `B` or `c` depending on architecture.
bool platformOffersMethods() {
  if (!runtime::Class::named("RCTView")) return false;
  runtime::Class& view = NSView::runtimeClass();
  auto rect = runtime::EncodingMatch::between("{CGRect=", "@0:8");
  if (!hasMethod(view, kOpaqueRect.name, rect) || !hasMethod(engine::ZozuvIzirWindow::contentViewClass(), kOpaqueRect.name, rect))
    return false;
  if (!hasMethod(view, appkit::sel::updateDragRegionForHiddenStateChange.name, runtime::EncodingMatch::between("v", "@0:8")))
    return false;
  return hasMethod(view, kCanMove.name, runtime::EncodingMatch::between("B", "@0:8")) ||
         hasMethod(view, kCanMove.name, runtime::EncodingMatch::between("c", "@0:8"));
}

// Views hosting the root report nothing opaque and say they can move the window, so the window
// server drags there. Views inside the root report their bounds as opaque only when `blocks` says
// so.
void installReplacements() {
  runtime::Class* content = &engine::ZozuvIzirWindow::contentViewClass();
  velto_runtime::ReplaceMethod(content, kOpaqueRect, [](runtime::Implementation<RectSig> previous) {
    return runtime::Implementation<RectSig>([previous](runtime::Object& self) {
      if (hostsRoot(static_cast<NSView&>(self))) return NSRect{};
      return previous(self);
    });
  });
  velto_runtime::ReplaceMethod(content, kCanMove, [](runtime::Implementation<BoolSig> previous) {
    return runtime::Implementation<BoolSig>([previous](runtime::Object& self) {
      if (hostsRoot(static_cast<NSView&>(self))) return true;
      return previous(self);
    });
  });
  velto_runtime::ReplaceMethod(&NSView::runtimeClass(), kOpaqueRect, [](runtime::Implementation<RectSig> previous) {
    return runtime::Implementation<RectSig>([previous](runtime::Object& self) {
      auto& view = static_cast<NSView&>(self);
      if (insideRoot(view)) {
        if (allOpen()) return NSRect{};
        return blocks(view) ? view.bounds() : NSRect{};
      }
      // The window's plain content view holds the engine's host view here; it carries the root
      // as the content view does on the platform.
      if (hostsRoot(view)) return NSRect{};
      return previous(self);
    });
  });
  // Each class that answers gets its own replacement, so a subclass's own override still goes
  // through the check.
  for (const char* name : {"NSView", "RCTUIView", "RCTView"}) {
    runtime::Class* cls = runtime::Class::named(std::string_view(name));
    if (!cls || !cls->instancesRespondTo(kCanMove.name)) continue;
    velto_runtime::ReplaceMethod(cls, kCanMove, [](runtime::Implementation<BoolSig> previous) {
      return runtime::Implementation<BoolSig>([previous](runtime::Object& self) {
        auto& view = static_cast<NSView&>(self);
        if (insideRoot(view)) {
          if (allOpen()) return true;
          // Blocking views keep their own answer instead of being forced movable.
          return blocks(view) ? previous(self) : true;
        }
        if (hostsRoot(view)) return true;
        return previous(self);
      });
    });
  }
}

// ---- Rebuilds

void rebuild(const WindowRef& window) { refresh(window); }

// While less than 0.25 s has passed since the last scroll below the band, this re-arms through
// `again` for the remainder with `waited` true, so `scrollWaits` counts each wait once. A scroll
// at 10.00 checked at 10.10 re-arms for 0.15 s.
void waitOrRebuild(const WindowRef& window, bool waited, void (*again)(const WindowRef&, double, bool)) {
  auto& s = state();
  double t = now();
  // A wait shorter than the clock's precision at this time is over: waiting for it again would
  // come back at the same moment.
  if (s.scrolledAt + 0.25 - t > 1e-6) {
    if (!waited) ++s.counts.scrollWaits;
    again(window, s.scrolledAt + 0.25 - t, true);
    return;
  }
  rebuild(window);
}

// Marks the window stale under a new id. The mark stays until `refresh` erases it, so a press in
// the band, a window notification or app activation can catch up before the timer fires.
void armStale(const WindowRef& window, double after, bool waited) {
  auto& s = state();
  uint64_t id = s.nextItem++;
  s.stale[window.get()] = id;
  std::weak_ptr<NSWindow> weak = window;
  dispatch::Queue::main().after(seconds(after), [weak, id, waited, key = window.get()] {
    auto& s = state();
    auto it = s.stale.find(key);
    if (it == s.stale.end() || it->second != id) return;
    WindowRef window = weak.lock();
    // A closed window drops its stale entry and the timer ends there.
    if (!window) {
      s.stale.erase(it);
      return;
    }
    if (pointerOverBand(*window)) return rebuild(window);
    waitOrRebuild(window, waited, armStale);
  });
}

bool isStale(const NSWindow* window) { return state().stale.count(window) > 0; }

// Runs on app activation: rebuilds stale windows whose band the pointer is already in.
void catchUpAll() {
  if (state().stale.empty()) return;
  for (const WindowRef& window : trackedWindows())
    if (isStale(window.get()) && pointerInBand(*window)) rebuild(window);
}

void observeMounting(const modules::AppContext* context) {
  auto& s = state();
  // Installs at most once per process, and only with a UI manager. The mount watcher is kept alive
  // in `State`.
  if (s.monitorsInstalled || !context) return;
  modules::UIManager* manager = context->uiManager();
  if (!manager) return;
  s.mounting = views::MountWatcher::registerWith(*manager);
  s.monitorsInstalled = true;
  auto& app = appkit::NSApplication::shared();
  using appkit::eventMask;
  using Type = appkit::NSEventType;
  // Presses, releases, key ups and modifier changes; each reschedules a refresh 0.1 s later,
  // except a left press in the band.
  constexpr uint64_t kPresses = eventMask(Type::leftMouseDown) | eventMask(Type::leftMouseUp) |
                                eventMask(Type::rightMouseUp) | eventMask(Type::otherMouseUp) |
                                eventMask(Type::keyUp) | eventMask(Type::flagsChanged);
  s.monitors.push_back(app.addLocalMonitorForEventsMatchingMask(kPresses, [](const appkit::EventRef& event) -> appkit::EventRef {
    WindowRef window = windowOf(event);
    if (!window) return event;
    auto& s = state();
    if (event->type() == appkit::NSEventType::leftMouseDown) {
      double y = event->locationInWindow().y;
      NSRect band = bandRect(*window);
      // A left press in the band rebuilds at once if the region is stale or a refresh is pending,
      // so the press meets the current region. No refresh is scheduled for it.
      if (y >= band.minY() && y <= band.maxY()) {
        if (isStale(window.get())) {
          ++s.counts.stalePresses;
          rebuild(window);
        } else if (s.pending.count(window.get())) {
          rebuild(window);
        }
        return event;
      }
    }
    scheduleRefresh(window, 0.1, false);
    return event;
  }));
  s.monitors.push_back(app.addLocalMonitorForEventsMatchingMask(eventMask(Type::scrollWheel), [](const appkit::EventRef& event) -> appkit::EventRef {
    // Only scrolling below the band stamps the time that makes `waitOrRebuild` defer.
    if (WindowRef window = windowOf(event); window && event->locationInWindow().y < bandRect(*window).minY())
      state().scrolledAt = now();
    return event;
  }));
  s.processObservers.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSApplicationDidBecomeActiveNotification, nullptr, [](const foundation::Notification&) { catchUpAll(); }));
}

// Drops every per-window entry. `regions` and `lastWindow` are keyed by view and stay.
void forget(const NSWindow* key) {
  auto& s = state();
  s.targets.erase(key);
  s.refreshedAt.erase(key);
  s.stale.erase(key);
  s.pending.erase(key);
  auto watch = s.watchers.find(key);
  if (watch == s.watchers.end()) return;
  for (auto token : watch->second.observers) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  s.watchers.erase(watch);
}

void watch(const WindowRef& window) {
  auto& s = state();
  // Once per window. Without a frame view nothing is recorded, so a later call tries again.
  if (s.watchers.count(window.get())) return;
  ViewRef content = window->contentView();
  ViewRef frameView = content ? content->superview() : nullptr;
  if (!frameView) return;
  WindowWatch& w = s.watchers[window.get()];
  w.window = window;
  w.watcher = views::PointerWatcher::make(frameView);
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<NSWindow> weak = window;
  for (const char* name :
       {appkit::NSWindowDidMoveNotification, appkit::NSWindowDidResizeNotification,
        appkit::NSWindowDidChangeScreenNotification, appkit::NSWindowDidEnterFullScreenNotification,
        appkit::NSWindowDidExitFullScreenNotification, appkit::NSWindowDidDeminiaturizeNotification,
        appkit::NSWindowDidBecomeKeyNotification, appkit::NSWindowDidBecomeMainNotification,
        appkit::NSWindowDidChangeOcclusionStateNotification})
    w.observers.push_back(center.addObserver(name, window.get(), [weak](const foundation::Notification&) {
      WindowRef window = weak.lock();
      // Each notification, filtered to this window, rebuilds only a stale region with the pointer
      // in the band.
      if (window && isStale(window.get()) && pointerInBand(*window)) rebuild(window);
    }));
  const NSWindow* key = window.get();
  // Removing the observers from inside the post is safe: a removed observer is never called again.
  w.observers.push_back(center.addObserver(appkit::NSWindowWillCloseNotification, key,
                                           [key](const foundation::Notification&) { forget(key); }));
}

void observeScale() {
  auto& s = state();
  if (s.scaleObserved) return;
  s.scaleObserved = true;
  // On this notification each tracked window refreshes now and again 0.1 s later.
  s.processObservers.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoInterfaceScaleDidChange", nullptr, [](const foundation::Notification&) {
        for (const WindowRef& window : trackedWindows()) {
          refresh(window);
          scheduleRefresh(window, 0.1, false);
        }
      }));
}

// `enabled` is checked first, so `capable` and its installation run only when enabled.
bool active() { return enabled() && capable(); }

}  // namespace

bool enabled() {
  auto& s = state();
  // Cached until `testing::reset`.
  if (!s.enabled) s.enabled = launch().switchOn("serverWindowDrag") || launch().experimentOn("serverWindowDragAllOpen");
  return *s.enabled;
}

bool allOpen() {
  auto& s = state();
  if (!s.allOpen) s.allOpen = launch().experimentOn("serverWindowDragAllOpen");
  return *s.allOpen;
}

bool capable() {
  auto& s = state();
  // The result is cached. Installation happens at most once per process, even across resets.
  if (s.capable) return *s.capable;
  bool offered = platformOffersMethods();
  if (offered && !replacementsInstalled()) {
    installReplacements();
    replacementsInstalled() = true;
  }
  s.capable = offered;
  return offered;
}

double bandHeight(NSWindow& window) {
  // A 628-high frame over a 600-high layout rect gives 28.
  return std::max(0.0, window.frame().height() - window.contentLayoutRect().height());
}

// Bounds converted to window coordinates.
NSRect windowRect(const NSView& view) { return view.convertRectToView(view.bounds(), nullptr); }

// True for a region or any ancestor of one. `Visit` calls it per view, each time scanning all
// regions.
bool leadsToRegion(const NSView& view) {
  for (const ViewRef& region : liveRegions())
    if (region.get() == &view || region->isDescendantOf(view)) return true;
  return false;
}

bool hostsRoot(const NSView& view) {
  WindowRef window = view.window();
  if (!window || !rootOf(*window)) return false;
  ViewRef content = window->contentView();
  if (!content) return false;
  if (content.get() == &view) return true;
  return view.superview() == content && view.isKindOf(engine::ZozuvIzirWindow::contentViewClass());
}

const Classification& classify(const WindowRef& window) {
  auto& s = state();
  // The cache holds until `refresh` erases it.
  if (auto it = s.targets.find(window.get()); it != s.targets.end()) return it->second;
  Visit visit;
  visit.result.open = openRects(*window);
  if (ViewRef root = rootOf(*window); root && leadsToRegion(*root)) visit.visit(root, 0);
  // With a transform, with no root, or with a root that leads to no region, the classification is
  // empty, so every view blocks.
  if (visit.metTransform) visit.result = Classification{};
  return s.targets[window.get()] = std::move(visit.result);
}

bool blocks(const NSView& view) {
  WindowRef window = view.window();
  // A view without a window, or one absent from the classification, blocks.
  if (!window) return true;
  const Classification& c = classify(window);
  auto it = c.blocking.find(&view);
  return it == c.blocking.end() ? true : it->second;
}

bool serverOwnsPress(const WindowRef& window, NSPoint point) {
  if (!window) return false;
  ViewRef content = window->contentView();
  ViewRef frameView = content ? content->superview() : nullptr;
  if (!frameView) return false;
  double b = bandHeight(*window);
  NSRect bounds = frameView->bounds();
  // `point` is in frame-view coordinates; with bounds 628 high and a band of 28, y must be 600 to
  // 628, edges included.
  if (!(point.x >= 0 && point.x <= bounds.width() && point.y >= bounds.height() - b && point.y <= bounds.height()))
    return false;
  auto rects = blockingRects(*window, bounds);
  // Unavailable rects mean the server does not own the press, as does landing in any blocking
  // rect.
  if (!rects) return false;
  for (const NSRect& r : *rects)
    if (point.x >= r.minX() && point.x <= r.maxX() && point.y >= r.minY() && point.y <= r.maxY()) return false;
  return true;
}

void refresh(const WindowRef& window) {
  if (!window || !active()) return;
  ViewRef content = window->contentView();
  if (!content) return;
  auto& s = state();
  // The cache and stale mark go before the update is sent, so the next `classify` walks the views
  // as they are now.
  s.targets.erase(window.get());
  s.stale.erase(window.get());
  s.refreshedAt[window.get()] = now();
  ++s.counts.rebuilds;
  content->send(appkit::sel::updateDragRegionForHiddenStateChange);
}

void scheduleRefresh(const WindowRef& window, double after, bool waited) {
  if (!window) return;
  auto& s = state();
  uint64_t id = s.nextItem++;
  // A new id replaces any pending timer for the window. The timer erases its entry before acting,
  // so `hasPending` is false while it runs.
  s.pending[window.get()] = id;
  std::weak_ptr<NSWindow> weak = window;
  dispatch::Queue::main().after(seconds(after), [weak, id, waited, key = window.get()] {
    auto& s = state();
    auto it = s.pending.find(key);
    if (it == s.pending.end() || it->second != id) return;
    s.pending.erase(it);
    WindowRef window = weak.lock();
    if (!window) return;
    if (pointerOverBand(*window)) return rebuild(window);
    waitOrRebuild(window, waited, scheduleRefresh);
  });
}

void track(const ViewRef& view, const modules::AppContext* context) {
  if (!view || !active()) return;
  auto& s = state();
  observeScale();
  if (context) observeMounting(context);
  WindowRef current = view->window();
  // An entry left by a view that is gone (its address reused) is no entry.
  if (auto it = s.lastWindow.find(view.get()); it != s.lastWindow.end() && it->second.first.lock() == view) {
    WindowRef old = it->second.second.lock();
    if (old && old != current) refresh(old);
  }
  if (current) {
    auto& regions = s.regions;
    bool known = false;
    for (auto& r : regions) known = known || r.lock() == view;
    // Each region is stored once.
    if (!known) regions.push_back(view);
    s.lastWindow[view.get()] = {view, current};
    watch(current);
    refresh(current);
  } else {
    // A region without a window is removed, together with dead entries.
    std::erase_if(s.regions, [&](const std::weak_ptr<NSView>& r) {
      ViewRef live = r.lock();
      return !live || live == view;
    });
    s.lastWindow.erase(view.get());
  }
}

void mounted() {
  if (!active()) return;
  auto& s = state();
  // The experiment is read once and cached.
  bool everyMount = s.everyMount.value_or(launch().experimentOn("dragRegionEveryMount"));
  s.everyMount = everyMount;
  for (const WindowRef& window : trackedWindows()) {
    // With the pointer in the band, or under the experiment, a refresh follows in 0.1 s. Otherwise
    // a 2 s stale timer is armed, unless one is already armed, so repeated mounts never push it
    // back.
    if (everyMount || pointerInBand(*window)) {
      scheduleRefresh(window, 0.1, false);
    } else if (!isStale(window.get())) {
      ++s.counts.deferred;
      armStale(window, 2.0, false);
    }
  }
}

void pointerMoved(const WindowRef& window, NSPoint point) {
  if (!window || !active()) return;
  // `point` is in window coordinates; moves below the band are ignored.
  if (point.y < bandRect(*window).minY()) return;
  auto& s = state();
  scheduleRefresh(window, 0.1, false);
  auto last = s.refreshedAt.find(window.get());
  // Refreshed at 5.00, a move at 5.04 only re-arms the timer, while a move at 5.12 refreshes at
  // once.
  if (isStale(window.get()) || last == s.refreshedAt.end() || now() - last->second >= 0.1) refresh(window);
}

Counts counts() { return state().counts; }

namespace testing {
// Removes observers and monitors before replacing `State`; the installed replacements and their
// flag stay.
void reset() {
  auto& s = state();
  for (auto& [key, watch] : s.watchers)
    for (auto token : watch.observers) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  for (auto token : s.processObservers) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  for (uint64_t handle : s.monitors) appkit::NSApplication::shared().removeMonitor(handle);
  s = State();
}
bool isStale(const WindowRef& window) { return state().stale.count(window.get()) > 0; }
bool hasPending(const WindowRef& window) { return state().pending.count(window.get()) > 0; }
}  // namespace testing

}  // namespace ServerWindowDrag
