// Opening and revealing: the registry's windows made, embedded, held until the UI drew, shown
// with their entrance and made key; opens held behind another window; hidden holds; titles.
#include <chrono>
#include <set>

#include "host/windows/chrome_window_host.h"
#include "host/windows/interface_scale.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/saved_frames.h"
#include "platform/foundation/dispatch.h"
#include "platform/runtime/replace_method.h"
#include "shell/shell_events.h"
#include "shell/windows/chrome_windows.h"
#include "shell/windows/full_screen_restore.h"
#include "shell/windows/link_activation_order.h"
#include "shell/focus/type_ahead_hold.h"
#include "shell/windows/riredo_handoff.h"
#include "shell/windows/riredo_hot_key.h"
#include "shell/windows/summoned_window.h"
#include "shell/windows/window_host.h"
#include "shell/windows/window_manager.h"
#include "shell/windows/window_motion.h"
#include "shell/windows/window_manager_delegate.h"
#include "shell/windows/intro_cover_window.h"
#include "host/launch_config.h"

namespace {

// Opens windows for the registry and reveals them. open routes intro, settings/import and the
// other kinds to their own builders, and embeds the UI's root view in an engine window, or in a
// window from WindowHost::make() when no engine window is made. The window is held unrevealed
// until watchContent reports that the UI drew or kRevealTimeout (0.6 s) passes; reveal then plays
// the entrance and runs the queued callbacks. An unfocused open behind a window whose content
// hasn't shown waits in pending_ until contentAppeared, or kPendingTimeout, calls openPending. Ids
// in heldHidden_ stay invisible and click-through until setShown lifts them.
constexpr double kRevealTimeout = 0.6;
// How long an unfocused open waits for its anchor's content before opening anyway; the tests see
// no window at 1.4 s and one at 1.6 s.
constexpr double kPendingTimeout = 1.5;

// Converts fractional seconds to the dispatch queue's duration type; duration_cast truncates
// toward zero to that type's tick.
dispatch::Duration seconds(double s) {
  return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

// Copies origin and size field by field, with no normalization of negative or empty sizes.
appkit::NSRect rectOf(const modules::Rect& r) { return appkit::NSRect::make(r.x, r.y, r.width, r.height); }

// Per-kind defaults for an auxiliary window: content size in points, style mask, and minimum
// interface size.
struct AuxRow {
  appkit::NSSize content;
  uint64_t style;
  appkit::NSSize minimum;
};

// Settings gets an 820×640 resizable window with a 720×480 minimum; every other kind gets a
// 640×600 window without the resizable bit and a minimum equal to its content size.
AuxRow auxRow(WindowKind kind) {
  using namespace appkit::NSWindowStyleMask;
  if (kind == WindowKind::settings)
    return {{820, 640}, titled | closable | miniaturizable | resizable | fullSizeContentView, {720, 480}};
  return {{640, 600}, titled | closable | miniaturizable | fullSizeContentView, {640, 600}};
}

}  // namespace

// Builds the saved-frame name by upper-casing the first character of the kind's raw value and
// prefixing "Velto"; the tests read the settings frame back under "NSWindow Frame VeltoSettings".
std::string WindowManager::auxFrameName(WindowKind kind) {
  std::string raw = rawValue(kind);
  raw[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(raw[0])));
  return "Velto" + raw;
}

// An already registered id never gets a second window: only its display is updated, and it is
// brought key and front when focus is asked. An unfocused open behind a window whose content
// hasn't shown is queued instead of made.
void WindowManager::open(const std::string& id, const shell::OpenWindowOptions& options, bool focus) {
  if (auto existing = record(id)) {
    existing->display = options.display;
    if (!focus) return;
    SummonedWindow::makeKeyAndFront(existing->window, existing->summoned);
    return;
  }
  if (options.behind && !focus) {
    auto behind = record(*options.behind);
    if (behind && !behind->contentShown) {
      bool replaced = false;
      // Re-opening a queued id replaces that entry's options in place, so repeated opens keep one
      // entry carrying the latest options.
      for (auto& p : pending_) {
        if (p.id == id) {
          p.options = options;
          replaced = true;
        }
      }
      if (!replaced) pending_.push_back({id, options});
      std::string behindId = *options.behind;
      WindowManager* self = this;
      // The timer opens the queue even if the anchor never draws; the shared() check skips it if
      // this manager is no longer the shared one. If contentAppeared already drained the queue,
      // openPending finds nothing.
      dispatch::Queue::main().after(seconds(kPendingTimeout), [self, behindId] {
        if (&WindowManager::shared() == self) self->openPending(behindId);
      });
      return;
    }
  }
  if (options.kind == WindowKind::intro) return openIntroCover(id, options.cover);
  if (options.kind == WindowKind::settings || options.kind == WindowKind::import)
    return openAux(id, options.kind, options.title);
  // Both factories must be installed, because the engine path and the fallback path each call
  // makeContentView.
  if (!WindowHost::make() || !WindowHost::makeContentView()) return;

  bool small = options.kind == WindowKind::small;
  // Small windows look up and claim by options.claim, all others by their own id. When a dismissed
  // app window is taken for that id, nothing opens and the UI is told the id closed.
  std::optional<std::string> dismissedId = small ? options.claim : std::optional<std::string>(id);
  if (dismissedId && ChromeWindows::takeDismissedAppWindow(*dismissedId)) {
    velto::Value::Object payload{{"type", velto::Value("close")}, {"id", velto::Value(id)}};
    ShellEvents::send(ShellEvents::Channel::window, payload);
    return;
  }
  appkit::WindowRef window = ChromeWindows::makeWindow(options.profile, small ? std::nullopt : options.chromeWindow,
                                                       small ? options.claim : std::optional<std::string>(id));
  WindowManager* self = this;
  if (window) {
    // Incognito windows force the dark appearance on their frame view.
    if (options.incognito && window->frameView()) window->frameView()->appearance = appkit::NSAppearanceNameDarkAqua;
    auto made = std::make_shared<ManagedWindow>(id, options.kind, window, options.incognito);
    appkit::ViewRef root = WindowHost::makeContentView()(id);
    VeltoChromeWindowHost::embedRootView(root, window);
    // Only windows not yet visible wait for their content. Small windows get an entrance unless an
    // explicit frame was given; others get one only when animated. A nullopt entrance makes reveal
    // set the alpha to 1 without motion.
    if (!window->isVisible()) {
      std::optional<bool> entrance;
      if (small) {
        entrance = !options.frame.has_value();
      } else if (options.animated) {
        entrance = true;
      }
      made->waitToReveal(entrance, kRevealTimeout, [self](const ManagedWindowRef& r) {
        if (&WindowManager::shared() == self) self->reveal(r);
      });
    }
    appkit::ViewRef container = VeltoChromeWindowHost::rootViewOfWindow(window);
    // The content is kept sized to the superview of the engine's root container, so it follows
    // that container's resizes.
    made->keepContentSized(container ? container->superview() : nullptr);
    made->watchContent(root, [self](const ManagedWindowRef& r, const appkit::ViewRef& v) {
      if (&WindowManager::shared() == self) self->contentAppeared(r, v);
    });
    // The swap handler is installed once per manager, and it always routes to the shared manager's
    // adopt.
    if (!hostHandlersInstalled_) {
      hostHandlersInstalled_ = true;
      ChromeWindows::onSwap([](const appkit::WindowRef& from, const appkit::WindowRef& to) {
        WindowManager::shared().adopt(from, to);
      });
    }
    observeDelegateNotifications(window);
    if (small) riredoSetup(made, options.returnTo, true);
    show(made, options, focus);
    return;
  }
  // No engine window: the launch code's own window class carries the UI's root.
  window = WindowHost::make()();
  if (!window) return;
  appkit::ViewRef root = WindowHost::makeContentView()(id);
  if (root) {
    appkit::NSRect content = window->contentRectForFrameRect(window->frame());
    root->setFrame(appkit::NSRect::make(0, 0, content.width(), content.height()));
    window->setContentView(root);
    VeltoInterfaceScale::rootAttached(root);
  }
  window->setDelegate(WindowManagerDelegate::shared());
  if (options.incognito && window->frameView()) window->frameView()->appearance = appkit::NSAppearanceNameDarkAqua;
  auto made = std::make_shared<ManagedWindow>(id, options.kind, window, options.incognito);
  observeDelegateNotifications(window);
  if (small) riredoSetup(made, options.returnTo, true);
  show(made, options, focus);
}

// Applies the small-window setup to a window at open, or again after adopt. The four
// collection-behavior bits are cleared first so the mask ends with exactly moveToActiveSpace and
// auxiliary among them. The handoff hears the open only when atOpen, so a swap does not
// re-announce it.
void WindowManager::riredoSetup(const ManagedWindowRef& record, const std::optional<std::string>& returnTo, bool atOpen) {
  const appkit::WindowRef& window = record->window;
  window->identifier = "velto.window.small";
  VeltoChromeWindowHost::floatForWindowManagers(window);
  window->minSize = {420, 300};
  VeltoChromeWindowHost::setInterfaceMinSize({420, 300}, window);
  // Move-to-active-space (1 << 1), full-screen primary (1 << 7), auxiliary (1 << 8) and none (1 << 9).
  constexpr uint64_t moveToActiveSpace = 1ull << 1, primary = 1ull << 7, auxiliary = 1ull << 8, none = 1ull << 9;
  window->collectionBehavior &= ~(moveToActiveSpace | primary | auxiliary | none);
  window->collectionBehavior |= moveToActiveSpace | auxiliary;
  if (atOpen) RiredoVeltoHandoff::shared().opened(record->id, returnTo);
}

// Places, orders and registers a new window. A small window without a frame is sized to
// options.size, or 900×640, near the pointer, and that placement is kept for fitToLanding. A
// visible browser window with no frame keeps the frame it already has. The record enters managed_
// only after placement, and a miniaturized window is only observed and reported, never ordered.
void WindowManager::show(const ManagedWindowRef& record, const shell::OpenWindowOptions& options, bool focus) {
  const appkit::WindowRef window = record->window;
  bool small = record->kind == WindowKind::small;
  record->display = options.display;
  if (auto found = lightsCenters_.find(record->id); found != lightsCenters_.end())
    ChromeWindows::setTrafficLightsCenter(found->second.first, found->second.second, window);
  window->setTitle(options.title);
  identify(window, record->id, record->kind);

  std::optional<std::pair<appkit::NSSize, appkit::NSRect>> placement;
  if (small && !options.frame) {
    appkit::NSSize wanted = options.size ? appkit::NSSize{options.size->width, options.size->height} : appkit::NSSize{900, 640};
    std::optional<appkit::NSPoint> pointer;
    if (options.pointer) pointer = appkit::NSPoint{options.pointer->x, options.pointer->y};
    placeSmall(window, record->id, wanted, pointer);
    placement = std::make_pair(wanted, window->frame());
  } else if (!(record->kind == WindowKind::browser && !options.frame && window->isVisible())) {
    std::optional<appkit::NSRect> frame;
    if (options.frame) frame = rectOf(*options.frame);
    place(window, frame, options.display);
  }
  relayoutRoot(window);
  managed_[record->id] = record;
  if (!small) {
    lastPlaced_ = window;
    if (window->isKeyWindow()) lastKeyBrowser_ = window;
  }
  if (window->isMiniaturized()) {
    observeFrame(window);
    reportFrame(window);
    return;
  }
  bool summonedWhileInactive = false;
  record->summoned = false;
  // The hot-key press is consumed only for focused small opens not made from a pointer. Summoned
  // while the app is inactive, the window floats over the active space and is forced key below.
  if (small && focus && !options.pointer && RiredoVeltoHotKey::shared().takePress()) {
    bool active = appkit::NSApplication::shared().isActive();
    record->summoned = !active;
    if (!active) {
      ChromeWindows::floatOverActiveSpace(window);
      summonedWhileInactive = true;
    }
  }
  auto& app = appkit::NSApplication::shared();
  // A focused window still waiting is ordered front without becoming key, and typing is held for
  // it; focusOnReveal makes it key once it reveals. The test sees it visible at alpha 0 and not
  // key until the content appears.
  if (focus && record->isWaiting()) {
    window->orderFront(nullptr);
    TypeAheadHold::shared().keyOnReveal = window;
    TypeAheadHold::shared().hold(window);
    std::weak_ptr<ManagedWindow> weak = record;
    WindowManager* self = this;
    record->whenRevealed([self, weak, window] {
      if (&WindowManager::shared() == self) self->focusOnReveal(weak, window);
    });
  } else if (focus) {
    window->makeKeyAndOrderFront(nullptr);
  } else {
    // An unfocused window goes directly below its visible behind window, otherwise below the key
    // window, otherwise to the front; the test finds b right after a in the window order.
    appkit::WindowRef behind = options.behind ? this->window(*options.behind) : nullptr;
    appkit::WindowRef key = app.keyWindow();
    if (behind && behind != window && behind->isVisible()) {
      window->orderWindow(appkit::NSWindowOrderingMode::below, behind->windowNumber());
    } else if (key && key != window) {
      window->orderWindow(appkit::NSWindowOrderingMode::below, key->windowNumber());
    } else {
      window->orderFront(nullptr);
    }
  }
  if (small && focus && options.pointer) linkActivation().openedFromLink(window);
  if (summonedWhileInactive) {
    linkActivation().openedFromLink(window);
    window->orderFrontRegardless();
    window->makeKeyWindow();
    std::weak_ptr<appkit::NSWindow> weakWindow = window;
    record->whenRevealed([weakWindow] {
      if (auto w = weakWindow.lock()) SummonedWindow::checkLanding(w);
    });
  }
  observeFrame(window);
  reportFrame(window);
  if (small) fitToLanding(record, placement);
  // Full-screen restore advances only when it isn't mid-entry and this id is at the head of its
  // queue.
  FullScreenRestore& restore = fullScreenRestore();
  if (!restore.entering() && !restore.queue().empty() && restore.queue().front() == record->id) restore.next();
}

// Makes a revealed window key only if its record is still registered with the same window and no
// later open took over keyOnReveal. When an intro cover is key, focus is not stolen; the
// type-ahead hold ends with false if this window held it.
void WindowManager::focusOnReveal(const std::weak_ptr<ManagedWindow>& weak, const appkit::WindowRef& window) {
  auto record = weak.lock();
  if (!record || !window || this->record(record->id) != record || record->window != window) return;
  if (TypeAheadHold::shared().keyOnReveal.lock() != window) return;
  TypeAheadHold::shared().keyOnReveal.reset();
  appkit::WindowRef key = appkit::NSApplication::shared().keyWindow();
  if (!key || !key->isKindOf(IntroCoverWindow::runtimeClass())) {
    SummonedWindow::makeKeyAndFront(window, record->summoned);
    TypeAheadHold::shared().keyed(window);
  } else if (TypeAheadHold::shared().heldWindow() == window) {
    TypeAheadHold::shared().end(false);
  }
}

// Runs once per wait, because takeReveal ends the waiting state. A held-hidden window only turns
// click-through and keeps its alpha. The flush commits the alpha or motion before callbacks such
// as focusOnReveal run.
void WindowManager::reveal(const ManagedWindowRef& record) {
  if (!record->isWaiting()) return;
  auto [callbacks, entrance] = record->takeReveal();
  const appkit::WindowRef& window = record->window;
  if (heldHidden_.count(record->id)) {
    window->ignoresMouseEvents = true;
  } else if (!entrance) {
    window->setAlphaValue(1);
  } else {
    WindowMotion::enter(window, record->kind == WindowKind::small ? MotionStyle::small() : MotionStyle::browser(),
                        *entrance);
  }
  appkit::CATransaction::flush();
  for (auto& callback : callbacks)
    if (callback) callback();
}

// Reveals the window, then on the first appearance for the registered record marks its content
// shown. Any opens queued behind it are then opened, after a flush so the anchor is drawn before
// followers are ordered below it. The content is re-sized to each new root's superview.
void WindowManager::contentAppeared(const ManagedWindowRef& record, const appkit::ViewRef& root) {
  reveal(record);
  if (!record->contentShown && this->record(record->id) == record) {
    record->contentShown = true;
    bool anyBehind = false;
    for (const auto& p : pending_)
      if (p.options.behind == record->id) anyBehind = true;
    if (anyBehind) {
      appkit::CATransaction::flush();
      openPending(record->id);
    }
  }
  record->keepContentSized(root ? root->superview() : nullptr);
}

// Ids are gathered first and each one is looked up again before it opens, since open and close can
// change pending_ meanwhile. A closed id is skipped. The anchor is marked shown so open does not
// queue the entry again when the 1.5 s timeout fires for content that never drew.
void WindowManager::openPending(const std::string& behind) {
  std::vector<std::string> ids;
  for (const auto& p : pending_)
    if (p.options.behind == behind) ids.push_back(p.id);
  for (const std::string& id : ids) {
    auto found = std::find_if(pending_.begin(), pending_.end(), [&](const PendingOpen& p) { return p.id == id; });
    if (found == pending_.end()) continue;
    PendingOpen entry = std::move(*found);
    pending_.erase(found);
    if (auto b = record(behind)) b->contentShown = true;
    open(entry.id, entry.options, false);
  }
}

// Moves a record to the window the engine swapped in. The old window's observers and pending
// reports are dropped, a non-empty title is carried over, the small-window setup is reapplied
// without a handoff, and the last-placed and last-key weak references follow the swap.
void WindowManager::adopt(const appkit::WindowRef& from, const appkit::WindowRef& to) {
  auto record = recordOf(from.get());
  if (!record || !to) return;
  stopObserving(from.get());
  cancelReports(from.get());
  record->window = to;
  if (!from->title().empty()) to->setTitle(from->title());
  if (record->kind == WindowKind::small) riredoSetup(record, std::nullopt, false);
  identify(to, record->id, record->kind);
  if (lastPlaced_.lock() == from) lastPlaced_ = to;
  if (lastKeyBrowser_.lock() == from) lastKeyBrowser_ = to;
  observeDelegateNotifications(to);
  observeFrame(to);
  reportFrame(to);
}

namespace {

// Only this constant's address is used, as the associated-object key; its value is never read.
const char kDialogSubroleKey = 0;

// An auxiliary window answers the dialog subrole to accessibility clients.
void answerDialogSubrole(const appkit::WindowRef& window) {
  // Each window is marked individually, but the method is replaced only once per class: the set's
  // insert fails for a class already seen. Unmarked windows of that class fall through to the
  // previous implementation, so a browser window still answers AXStandardWindow.
  window->setAssociated(&kDialogSubroleKey, true);
  static auto* classes = new std::set<runtime::Class*>();
  runtime::Class* cls = &window->objectClass();
  if (!classes->insert(cls).second) return;
  velto_runtime::ReplaceMethod(cls, appkit::sel::accessibilitySubrole,
                               [](const runtime::Implementation<std::string()>& previous) {
                                 return [previous](runtime::Object& o) -> std::string {
                                   if (o.associatedOr<bool>(&kDialogSubroleKey, false)) return "AXDialog";
                                   return previous(o);
                                 };
                               });
}

}  // namespace

// The window is made at content size, then resized through the interface-size conversion. It is
// registered before its saved frame is restored; without a saved frame it is centered. Move and
// resize notifications feed auxFrameChanged, and the window becomes key at once while it waits to
// reveal with no entrance.
void WindowManager::openAux(const std::string& id, WindowKind kind, const std::string& title) {
  if (!WindowHost::makeContentView()) return;
  AuxRow row = auxRow(kind);
  appkit::WindowRef window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, row.content.width, row.content.height), row.style);
  appkit::NSSize size = VeltoChromeWindowHost::windowSizeFromInterfaceSize(row.content, window);
  window->setFrame(window->frameRectForContentRect(appkit::NSRect::make(0, 0, size.width, size.height)), false);
  answerDialogSubrole(window);
  window->titlebarAppearsTransparent = true;
  window->titleHidden = true;
  window->setTitle(title);
  window->isReleasedWhenClosed = false;
  appkit::ViewRef root = WindowHost::makeContentView()(id);
  if (root) {
    root->setFrame(appkit::NSRect::make(0, 0, size.width, size.height));
    window->setContentView(root);
  }
  if (kind == WindowKind::settings) VeltoChromeWindowHost::insetTrafficLightsOfWindow(window);
  if (root) VeltoInterfaceScale::rootAttached(root);
  window->setDelegate(WindowManagerDelegate::shared());
  auto made = std::make_shared<ManagedWindow>(id, kind, window, false);
  managed_[id] = made;
  if (appkit::setFrameUsingName(*window, auxFrameName(kind))) {
    // Import isn't resizable, so a saved frame keeps its top edge but takes the default size: a
    // saved frame with minY 100 and height 700 (maxY 800) gets a new origin y of 800 minus the
    // content height.
    if (kind == WindowKind::import) {
      appkit::NSRect f = window->frame();
      appkit::NSRect content = window->frameRectForContentRect(appkit::NSRect::make(0, 0, size.width, size.height));
      window->setFrame(appkit::NSRect::make(f.minX(), f.maxY() - content.height(), content.width(), content.height()), false);
    }
  } else {
    appkit::center(*window);
  }
  VeltoChromeWindowHost::setInterfaceMinSize(row.minimum, window);
  VeltoChromeWindowHost::keepInterfaceContentSizeOfWindow(window);
  observe(window, appkit::NSWindowDidMoveNotification, [this](const appkit::WindowRef& w) { auxFrameChanged(w); });
  observe(window, appkit::NSWindowDidResizeNotification, [this](const appkit::WindowRef& w) { auxFrameChanged(w); });
  observeDelegateNotifications(window);
  WindowManager* self = this;
  made->waitToReveal(std::nullopt, kRevealTimeout, [self](const ManagedWindowRef& r) {
    if (&WindowManager::shared() == self) self->reveal(r);
  });
  made->keepContentSized(root);
  made->watchContent(root, [self](const ManagedWindowRef& r, const appkit::ViewRef& v) {
    if (&WindowManager::shared() == self) self->contentAppeared(r, v);
  });
  relayoutRoot(window);
  window->makeKeyAndOrderFront(nullptr);
}

namespace {

// Makes a view layer-backed with a clear background, recursing into subviews while depth stays
// above zero; a depth of 2 reaches the root, its children and its grandchildren.
void clearBackdrop(const appkit::ViewRef& view, int depth) {
  if (!view) return;
  view->setWantsLayer(true);
  if (auto layer = view->layer()) layer->backgroundColor = appkit::CGColor{0, 0, 0, 0};
  if (depth > 0)
    for (const auto& subview : view->subviews()) clearBackdrop(subview, depth - 1);
}

}  // namespace

// When there is no content factory or no screen, revealHeld(over) runs so held windows aren't left
// hidden. The anchor is the over window, or else the first browser window met while iterating
// managed_. The screen falls back from the anchor's to the main screen, then to the first screen.
void WindowManager::openIntroCover(const std::string& id, const std::optional<std::string>& over) {
  if (!WindowHost::makeContentView()) return revealHeld(over);
  appkit::WindowRef anchor = over ? window(*over) : nullptr;
  if (!anchor) {
    for (const auto& [otherId, r] : managed_) {
      if (r->kind == WindowKind::browser) {
        anchor = r->window;
        break;
      }
    }
  }
  appkit::ScreenRef screen = anchor ? anchor->screen() : nullptr;
  if (!screen) screen = appkit::NSScreen::mainScreen();
  if (!screen && !appkit::NSScreen::screens().empty()) screen = appkit::NSScreen::screens().front();
  if (!screen) return revealHeld(over);
  bool background = VeltoLaunchConfig::shared().background();
  appkit::NSRect frame = screen->frame();
  // In a background launch the cover spans the anchor, or the visible frame, at normal level and
  // is ordered just above the anchor. Otherwise it spans the whole screen one level above the main
  // menu and becomes key.
  if (background) frame = anchor ? anchor->frame() : screen->visibleFrame();
  appkit::WindowRef cover = IntroCoverWindow::make(frame);
  cover->setLevel(background ? appkit::NSWindowLevel::normal : appkit::NSWindowLevel::mainMenu + 1);
  // Stationary (1 << 4), ignores cycle (1 << 6), full-screen auxiliary (1 << 8).
  cover->collectionBehavior = (1ull << 4) | (1ull << 6) | (1ull << 8);
  cover->setOpaque(false);
  cover->backgroundColor = [](bool) { return appkit::CGColor{0, 0, 0, 0}; };
  cover->hasShadow = false;
  cover->isReleasedWhenClosed = false;
  appkit::ViewRef root = WindowHost::makeContentView()(id);
  if (root) {
    root->setFrame(appkit::NSRect::make(0, 0, frame.width(), frame.height()));
    cover->setContentView(root);
  }
  cover->setFrame(frame, false);
  if (root) VeltoInterfaceScale::rootAttached(root);
  cover->setDelegate(WindowManagerDelegate::shared());
  auto made = std::make_shared<ManagedWindow>(id, WindowKind::intro, cover, false);
  identify(cover, id, WindowKind::intro);
  managed_[id] = made;
  observeDelegateNotifications(cover);
  made->keepContentSized(root);
  clearBackdrop(root, 2);
  // The cover's content watcher only clears and sizes each new root; unlike other kinds, the cover
  // never waits to reveal.
  made->watchContent(root, [](const ManagedWindowRef& r, const appkit::ViewRef& v) {
    clearBackdrop(v, 2);
    r->keepContentSized(v);
  });
  relayoutRoot(cover);
  if (background && anchor) {
    cover->orderWindow(appkit::NSWindowOrderingMode::above, anchor->windowNumber());
  } else {
    cover->makeKeyAndOrderFront(nullptr);
  }
}

// Hiding records the id even when it isn't registered, so a later open reveals invisibly, as the
// test relies on. Showing an unknown id just forgets it, and an id that wasn't held changes
// nothing. A window still waiting is left to reveal, which then plays its normal entrance because
// the id is gone from heldHidden_.
void WindowManager::setShown(const std::string& id, bool shown, bool burst) {
  auto r = record(id);
  if (!shown) {
    heldHidden_.insert(id);
    if (r) {
      r->window->setAlphaValue(0);
      r->window->ignoresMouseEvents = true;
    }
    return;
  }
  if (!r) {
    heldHidden_.erase(id);
    return;
  }
  if (!heldHidden_.erase(id)) return;
  r->window->ignoresMouseEvents = false;
  if (r->isWaiting()) return;
  if (!VeltoLaunchConfig::shared().background()) r->window->makeKeyAndOrderFront(nullptr);
  WindowMotion::enter(r->window, burst ? MotionStyle::burst() : MotionStyle::browser(), true);
}

// Copies the ids first because setShown erases from heldHidden_ while they are walked; nullopt
// shows every held window.
void WindowManager::revealHeld(const std::optional<std::string>& id) {
  std::vector<std::string> ids;
  if (id) {
    ids.push_back(*id);
  } else {
    ids.assign(heldHidden_.begin(), heldHidden_.end());
  }
  for (const auto& each : ids) setShown(each, true, false);
}

// Queued opens take the title too, so a pending window opens with the latest one, as the "renamed"
// test checks; a window whose title already matches isn't retitled.
void WindowManager::setTitle(const std::string& id, const std::string& title) {
  for (auto& p : pending_)
    if (p.id == id) p.options.title = title;
  if (auto w = window(id); w && w->title() != title) w->setTitle(title);
}
