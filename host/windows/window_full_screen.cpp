/*
 * Turns a page's full screen into full screen of its window, and tracks whether the user can see
 * the window. Each engine window gets one VeltoWindowFullScreen, stored on its AppKit window. When
 * a tab enters or leaves page full screen, it waits for the page to draw, covers the shown tabs
 * with pictures, and toggles the window. The toggle is AppKit's own, or acted out through
 * associated flags and imitated notifications when running in the background. The uncovering waits
 * for the pages to draw again. The same object weighs AppKit occlusion, app activity and the
 * window server's window list to decide whether the window is seen, and posts
 * "VeltoWindowSeenDidChange" when that changes.
 */
#include "host/windows/window_full_screen.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "base/log.h"
#include "host/diagnostics/activation_log.h"
#include "host/diagnostics/instance.h"
#include "host/launch_config.h"
#include "host/page_view/page_draw_wait.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window_server.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

using FullScreenRef = std::shared_ptr<VeltoWindowFullScreen>;
using appkit::WindowRef;

namespace {

// Only the addresses of these variables matter: each is a distinct key for values associated with
// a window, and the stored 0 is never read.
const char kWindowFullScreenKey = 0;
const char kActedFullScreenKey = 0;
const char kActingKey = 0;
const char kActedRestoreFrameKey = 0;
const char kActedOcclusionKey = 0;
const char kActedWindowServerKey = 0;
const char kActedOcclusionTurnKey = 0;

// Counts acted occlusion gaps; a delayed restore only takes effect if its turn is still the
// window's latest.
uint64_t gOcclusionTurn = 0;

bool tracing() { return VeltoLaunchConfig::shared().traced("visibility"); }

void trace(const std::string& text) {
  if (tracing()) velto::log::line("[veltocore-vis] ", text);
}

// nullopt means no acted occlusion; true or false is the acted visibility.
std::optional<bool> actedOcclusion(const WindowRef& w) {
  return w ? w->associatedOr<std::optional<bool>>(&kActedOcclusionKey, std::nullopt) : std::nullopt;
}

// Counts each tab's full-screen changes; entries are weak, so dead tabs are pruned when a change
// is noted. The table is allocated once and never freed.
std::vector<std::pair<std::weak_ptr<engine::ZozuvIzirTab>, uint64_t>>& fullScreenChanges() {
  static auto* table = new std::vector<std::pair<std::weak_ptr<engine::ZozuvIzirTab>, uint64_t>>();
  return *table;
}

bool appActive() { return appkit::NSApplication::shared().isActive(); }
bool activeOnlyForPip() { return VeltoChromeWindowHost::activeOnlyForPictureInPicture(); }

}  // namespace

namespace velto_window {

// A window counts as full screen if AppKit's style mask says so or if an acted-out full screen
// marked it.
bool IsWindowFullScreen(const WindowRef& window) {
  if (!window) return false;
  if (window->styleMask() & appkit::NSWindowStyleMask::fullScreen) return true;
  return window->associatedOr<bool>(&kActedFullScreenKey, false);
}

bool IsActedFullScreen(const WindowRef& window) {
  return window && window->associatedOr<bool>(&kActedFullScreenKey, false);
}

void ClearActedFullScreen(const WindowRef& window) {
  if (window) window->setAssociated(&kActedFullScreenKey, false);
}

// Seconds for acted transitions, from the "fakeFullScreenMs" test value: "250" gives 0.25. A
// missing value, text that strtod reads as 0, or a non-finite or non-positive number gives 0,
// which finishes at once. It is returned by reference, so callers can change it.
double& ActedTransition() {
  static double seconds = [] {
    auto value = VeltoLaunchConfig::shared().testValue("fakeFullScreenMs");
    if (!value) return 0.0;
    char* end = nullptr;
    double ms = std::strtod(value->c_str(), &end);
    return std::isfinite(ms) && ms > 0 ? ms / 1000 : 0.0;
  }();
  return seconds;
}

// When set, each acted transition reports the window as occluded for this gap plus the
// transition's length.
std::optional<double>& ActedOcclusionGap() {
  static std::optional<double> gap;
  return gap;
}

// Gives 0 for a tab that never changed.
uint64_t FullScreenChangesOf(const engine::TabRef& tab) {
  for (const auto& [t, n] : fullScreenChanges())
    if (t.lock() == tab) return n;
  return 0;
}

// Prunes dead tabs first, then either increments the tab's count or adds it with count 1.
void NoteFullScreenChange(const engine::TabRef& tab) {
  auto& table = fullScreenChanges();
  std::erase_if(table, [](const auto& e) { return e.first.expired(); });
  for (auto& [t, n] : table)
    if (t.lock() == tab) return void(++n);
  table.emplace_back(tab, 1);
}

// Stores the acted visibility, then posts AppKit's occlusion notification so that observers
// (windowDid here) re-check. nullopt turns acting off.
void ActOcclusion(const WindowRef& w, std::optional<bool> visible) {
  if (!w) return;
  w->setAssociated(&kActedOcclusionKey, visible);
  trace("window " + std::to_string(w->windowNumber()) + " acted occlusion " +
        (visible ? (*visible ? "1" : "0") : "off"));
  w->notify(appkit::NSWindowDidChangeOcclusionStateNotification, appkit::sel::windowDidChangeOcclusionState);
}

// An acted answer of the window server, read by windowVisible only when occlusion is acted.
void ActWindowServer(const WindowRef& w, bool shown) {
  if (w) w->setAssociated(&kActedWindowServerKey, shown);
}

// Imitates AppKit's full-screen transition for the window: will-notification, frame change, then
// did-notification after the given seconds.
void ActWindowFullScreen(const engine::EngineWindowRef& core, bool enter, double seconds) {
  WindowRef w = core ? core->window() : nullptr;
  // A call made while an acted transition is still running on this window is ignored.
  if (!w || w->associatedOr<bool>(&kActingKey, false)) return;
  std::weak_ptr<appkit::NSWindow> weakWindow = w;
  std::weak_ptr<engine::ZozuvIzirWindow> weakCore = core;
  // Marks both the AppKit window and the engine window; either may be gone when the deferred
  // finish runs.
  auto mark = [weakWindow, weakCore](bool on) {
    if (auto win = weakWindow.lock()) win->setAssociated(&kActedFullScreenKey, on);
    if (auto c = weakCore.lock()) c->setActedFullScreen(on);
  };
  std::string number = std::to_string(w->windowNumber());
  trace("window " + number + " acted " + (enter ? "willEnterFullScreen" : "willExitFullScreen"));
  if (enter)
    w->notify(appkit::NSWindowWillEnterFullScreenNotification, appkit::sel::windowWillEnterFullScreen);
  else
    w->notify(appkit::NSWindowWillExitFullScreenNotification, appkit::sel::windowWillExitFullScreen);
  // Entering marks the window at the start, so IsWindowFullScreen is already true during the
  // transition; exiting only unmarks it in finish. The old frame is kept for the exit, and the
  // window fills its screen (or the main screen).
  if (enter) {
    mark(true);
    w->setAssociated(&kActedRestoreFrameKey, std::optional<appkit::NSRect>(w->frame()));
    auto screen = w->screen() ? w->screen() : appkit::NSScreen::mainScreen();
    if (screen) w->setFrame(screen->frame(), true);
  } else if (auto restore = w->associatedOr<std::optional<appkit::NSRect>>(&kActedRestoreFrameKey, std::nullopt)) {
    // The saved frame is used once and cleared; an exit with none saved keeps the current frame.
    w->setAssociated(&kActedRestoreFrameKey, std::optional<appkit::NSRect>());
    w->setFrame(*restore, true);
  }
  w->setAssociated(&kActingKey, true);
  // With a gap of 0.2 and seconds of 0.5, the window is occluded now and visible again after 0.7
  // s, unless a later acted transition took a newer turn. Negative sums are clamped to 0.
  if (auto gap = ActedOcclusionGap()) {
    uint64_t turn = ++gOcclusionTurn;
    w->setAssociated(&kActedOcclusionTurnKey, turn);
    ActOcclusion(w, false);
    auto after = std::chrono::duration<double>(std::max(0.0, *gap + seconds));
    dispatch::Queue::main().after(std::chrono::duration_cast<std::chrono::nanoseconds>(after), [weakWindow, turn] {
      auto win = weakWindow.lock();
      if (win && win->associatedOr<uint64_t>(&kActedOcclusionTurnKey, 0) == turn) ActOcclusion(win, true);
    });
  }
  // Clears the acting flag, so a new acted transition can start, then posts the matching
  // did-notification.
  auto finish = [weakWindow, mark, enter, number] {
    auto win = weakWindow.lock();
    if (!win) return;
    win->setAssociated(&kActingKey, false);
    if (!enter) mark(false);
    trace("window " + number + " acted " + (enter ? "didEnterFullScreen" : "didExitFullScreen"));
    if (enter)
      win->notify(appkit::NSWindowDidEnterFullScreenNotification, appkit::sel::windowDidEnterFullScreen);
    else
      win->notify(appkit::NSWindowDidExitFullScreenNotification, appkit::sel::windowDidExitFullScreen);
  };
  // With 0 seconds the whole acted transition completes before this call returns.
  if (seconds > 0)
    dispatch::Queue::main().after(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)), finish);
  else
    finish();
}

}  // namespace velto_window

namespace velto_host {

// Flips the window's acted full screen from its current state; windows without a controller or
// engine window are left alone.
void ActToggleFullScreen(const WindowRef& window) {
  LogActivation("toggleFullScreen: (acted out)");
  auto controller = VeltoWindowController::forNSWindow(window);
  if (!controller || !controller->coreWindow()) return;
  velto_window::ActWindowFullScreen(controller->coreWindow(), !velto_window::IsWindowFullScreen(window),
                                    velto_window::ActedTransition());
}

}  // namespace velto_host

// The runtime class is defined once, on first use.
runtime::Class& VeltoWindowFullScreen::runtimeClass() {
  static runtime::Class& cls = runtime::Class::define("VeltoWindowFullScreen", &runtime::Object::rootClass());
  return cls;
}

// Returns the object stored on the AppKit window, or, when create is true, makes and stores one.
// observe runs only after the object is owned by a shared_ptr, since it needs weakSelf.
FullScreenRef VeltoWindowFullScreen::ofWindow(const engine::EngineWindowRef& core, bool create) {
  WindowRef w = core ? core->window() : nullptr;
  if (!w) return nullptr;
  std::any held = w->associated(&kWindowFullScreenKey);
  if (auto* existing = std::any_cast<FullScreenRef>(&held)) return *existing;
  if (!create) return nullptr;
  auto made = std::make_shared<VeltoWindowFullScreen>(core);
  w->setAssociated(&kWindowFullScreenKey, made);
  made->observe();
  return made;
}

VeltoWindowFullScreen::VeltoWindowFullScreen(const engine::EngineWindowRef& core)
    : runtime::Object(runtimeClass()), core_(core) {}

// Removes every observer added in observe, so no callback outlives the object.
VeltoWindowFullScreen::~VeltoWindowFullScreen() {
  for (auto token : observers_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

std::weak_ptr<VeltoWindowFullScreen> VeltoWindowFullScreen::weakSelf() {
  return std::static_pointer_cast<VeltoWindowFullScreen>(shared_from_this());
}

WindowRef VeltoWindowFullScreen::window() const {
  auto core = core_.lock();
  return core ? core->window() : nullptr;
}

// Subscribes to six notifications, each filtered to this window, and to app resign and become
// active from any sender. The callbacks hold weak references, so they don't keep the object alive.
void VeltoWindowFullScreen::observe() {
  auto w = window();
  auto& centre = foundation::NotificationCenter::defaultCenter();
  auto weak = weakSelf();
  for (const char* name : {appkit::NSWindowWillEnterFullScreenNotification, appkit::NSWindowWillExitFullScreenNotification,
                           appkit::NSWindowDidEnterFullScreenNotification, appkit::NSWindowDidExitFullScreenNotification,
                           appkit::NSWindowDidChangeOcclusionStateNotification, appkit::NSWindowWillCloseNotification}) {
    std::string n = name;
    observers_.push_back(centre.addObserver(name, w.get(), [weak, n](const foundation::Notification&) {
      if (auto me = weak.lock()) me->windowDid(n);
    }));
  }
  observers_.push_back(centre.addObserver(appkit::NSApplicationDidResignActiveNotification, nullptr,
                                          [weak](const foundation::Notification&) {
                                            if (auto me = weak.lock()) me->appActivated(false);
                                          }));
  observers_.push_back(centre.addObserver(appkit::NSApplicationDidBecomeActiveNotification, nullptr,
                                          [weak](const foundation::Notification&) {
                                            if (auto me = weak.lock()) me->appActivated(true);
                                          }));
}

// Called when a tab's page enters or leaves full screen. Bumping coverTurn_ drops any pending
// cover picture, and resetting waitingFor_ makes sync start a fresh draw wait. On leaving, only
// the current tab (or none) is cleared, and it is kept as leftTab_ for the exit. telling_ counts
// pending tells; sync won't toggle while one is open. Entering waits until the page draws in full
// screen; leaving passes at once. tell runs only if the tab's change count is still n, so a
// superseded change is never told.
void VeltoWindowFullScreen::tabFullScreen(const engine::TabRef& tab, bool on, std::function<void()> tell) {
  uint64_t n = velto_window::FullScreenChangesOf(tab);
  waitingFor_ = 0;
  ++coverTurn_;
  picturing_ = false;
  if (on) {
    lastTab_ = tab;
    tab_ = tab;
  } else if (auto current = tab_.lock(); !current || current == tab) {
    if (current) leftTab_ = current;
    tab_.reset();
  }
  ++telling_;
  auto weak = weakSelf();
  std::weak_ptr<engine::ZozuvIzirTab> weakTab = tab;
  VeltoPageDrawWait::tabDraws(
      tab, [on](bool pageFullScreen, bool) { return on ? pageFullScreen : true; },
      [weak, weakTab, n, tell = std::move(tell)] {
        auto me = weak.lock();
        if (me) --me->telling_;
        auto t = weakTab.lock();
        if (t && velto_window::FullScreenChangesOf(t) == n && tell) tell();
        if (me) me->sync();
      });
}

// Decides what the window must do: want 1 enters, -1 leaves, 0 does nothing. For example, a page
// full screen in a window that is not, and not yet entered, gives 1. A window that was entered but
// left full screen by other means gives 0, so it isn't re-entered. A new want resets the draw wait
// and bumps wait_, so draw callbacks from an older wait are ignored.
void VeltoWindowFullScreen::sync() {
  auto w = window();
  if (!w || closed_ || transitioning_) return;
  bool fs = velto_window::IsWindowFullScreen(w);
  bool page = pageFullScreen();
  int64_t want = 0;
  if (page && !fs) want = entered_ ? 0 : 1;
  else if (!page && fs) want = entered_ ? -1 : 0;
  if (want != waitingFor_) {
    askedWait_ = drew_ = false;
    waitingFor_ = want;
    ++wait_;
  }
  if (want == 1 && telling_ <= 0 && !picturing_) {
    if (auto t = tab_.lock(); pageDrew(t, true)) coverThenToggle(t, true);
  } else if (want == -1 && telling_ <= 0 && !picturing_) {
    if (auto t = leftTab_.lock(); pageDrew(t, false)) coverThenToggle(t, false);
  } else if (want == 0 && !page) {
    entered_ = false;
  }
}

// True only once a draw that this wait asked for has happened. The first call starts the wait and
// returns false, unless the draw is reported synchronously. inPageDrew_ stops that synchronous
// callback from re-entering sync. Entering needs the page to be full screen and fill the view;
// leaving needs both to be false. A consumed draw resets the wait and bumps wait_.
bool VeltoWindowFullScreen::pageDrew(const engine::TabRef& tab, bool entering) {
  auto used = [this] {
    askedWait_ = drew_ = false;
    waitingFor_ = 0;
    ++wait_;
    return true;
  };
  if (drew_) return used();
  if (askedWait_) return false;
  askedWait_ = true;
  uint64_t turn = wait_;
  auto weak = weakSelf();
  inPageDrew_ = true;
  VeltoPageDrawWait::tabDraws(
      tab, [entering](bool pageFullScreen, bool fills) { return pageFullScreen == entering && fills == entering; },
      [weak, turn] {
        auto me = weak.lock();
        if (!me || me->wait_ != turn) return;
        me->drew_ = true;
        if (!me->inPageDrew_) me->sync();
      });
  inPageDrew_ = false;
  if (drew_) return used();
  return false;
}

// Entering covers only the tab itself. Leaving also covers other tabs of the active profile whose
// page is in this window, not hidden, and whose view is at least half opaque.
std::vector<engine::TabRef> VeltoWindowFullScreen::shownTabs(const engine::TabRef& tab, bool entering) const {
  std::vector<engine::TabRef> tabs;
  if (tab) tabs.push_back(tab);
  if (entering) return tabs;
  auto core = core_.lock();
  auto w = window();
  if (!core || !w) return tabs;
  for (const auto& other : core->tabsForProfile(core->activeProfile())) {
    if (other == tab) continue;
    auto page = other->view();
    auto view = VeltoTabRegistry::viewForTab(other);
    if (page && page->window() == w && !page->isHiddenOrHasHiddenAncestor() && view && view->alphaValue() >= 0.5)
      tabs.push_back(other);
  }
  return tabs;
}

// picturing_ keeps sync from starting another toggle while the pictures are made. If a newer cover
// turn began meanwhile, the late covers are removed without animation and nothing toggles.
void VeltoWindowFullScreen::coverThenToggle(const engine::TabRef& tab, bool entering) {
  picturing_ = true;
  uint64_t turn = ++coverTurn_;
  auto weak = weakSelf();
  VeltoPageCover::coverTabs(shownTabs(tab, entering), [weak, turn, entering](std::vector<VeltoPageCover::Cover> made) {
    auto me = weak.lock();
    if (!me || me->coverTurn_ != turn) {
      for (const auto& c : made) c->uncover(false);
      return;
    }
    me->picturing_ = false;
    me->uncoverAll();
    me->covers_ = std::move(made);
    me->toggle(entering);
  });
}

void VeltoWindowFullScreen::uncoverAll() {
  for (const auto& c : covers_) c->uncover(false);
  covers_.clear();
}

// Rechecks everything, since the state may have moved while the covers were made; on any mismatch
// it uncovers and lets sync decide again. asked_ records the direction, so windowDid can tell this
// transition from one started elsewhere. Layer changes are flushed before the toggle. In the
// background the transition is acted out. If the same covers are still up 500 ms later and no
// transition is running, they are removed once their pages draw.
void VeltoWindowFullScreen::toggle(bool entering) {
  auto w = window();
  auto fallBack = [this] {
    uncoverAll();
    sync();
  };
  if (!w || closed_ || transitioning_ || entering == velto_window::IsWindowFullScreen(w)) return fallBack();
  if (entering) {
    if (!pageFullScreen() || entered_) return fallBack();
    entered_ = true;
    asked_ = 1;
  } else {
    if (pageFullScreen() || !entered_) return fallBack();
    entered_ = false;
    asked_ = -1;
    leftTab_.reset();
  }
  appkit::CATransaction::flush();
  if (velto_host::Background()) {
    bool fs = velto_window::IsWindowFullScreen(w);
    velto_host::LogActivation(fs ? "toggleFullScreen: (page left full screen; acted out)"
                                 : "toggleFullScreen: (page full screen; acted out)");
    velto_window::ActWindowFullScreen(core_.lock(), !fs, velto_window::ActedTransition());
  } else {
    w->toggleFullScreen(nullptr);
  }
  if (!covers_.empty()) {
    auto weak = weakSelf();
    auto covers = covers_;
    dispatch::Queue::main().after(std::chrono::milliseconds(500), [weak, covers] {
      auto me = weak.lock();
      if (me && me->covers_ == covers && !me->transitioning_) me->uncoverWhenDrawn();
    });
  }
}

// Takes all covers at once. A cover whose tab is gone is removed immediately; the others fade 34
// ms after their page next draws.
void VeltoWindowFullScreen::uncoverWhenDrawn() {
  auto covers = std::exchange(covers_, {});
  for (const auto& cover : covers) {
    auto tab = cover->tab();
    if (!tab) {
      cover->uncover(false);
      continue;
    }
    VeltoPageDrawWait::tabDraws(tab, [](bool, bool) { return true; }, [cover] {
      dispatch::Queue::main().after(std::chrono::milliseconds(34), [cover] { cover->uncover(true); });
    });
  }
}

// Will-close stops all work and removes the covers. A will-enter or will-exit starts a transition;
// it is ours_ only if its direction matches asked_, and the covers are re-pictured for it. A did
// ends the transition, uncovers, and settles on a later main-queue turn.
void VeltoWindowFullScreen::windowDid(const std::string& name) {
  bool did = name == appkit::NSWindowDidEnterFullScreenNotification || name == appkit::NSWindowDidExitFullScreenNotification;
  bool enter = name == appkit::NSWindowWillEnterFullScreenNotification || name == appkit::NSWindowDidEnterFullScreenNotification;
  if (name == appkit::NSWindowWillCloseNotification) {
    closed_ = true;
    uncoverAll();
    return;
  }
  if (name == appkit::NSWindowWillEnterFullScreenNotification || name == appkit::NSWindowWillExitFullScreenNotification) {
    settling_ = transitioning_ = true;
    ours_ = asked_ == (enter ? 1 : -1);
    asked_ = 0;
    for (const auto& c : covers_) c->repicture();
  }
  if (did) transitioning_ = false;
  if ((did || !transitioning_) && windowVisible()) settling_ = false;
  updateSeen();
  if (!did) return;
  uncoverWhenDrawn();
  bool o = std::exchange(ours_, false);
  auto weak = weakSelf();
  dispatch::Queue::main().async([weak, enter, o] {
    if (auto me = weak.lock()) me->settled(enter, o);
  });
}

// A window that left full screen without our asking takes the page out of full screen too;
// anything else re-syncs.
void VeltoWindowFullScreen::settled(bool entered, bool ours) {
  if (!entered && !ours) {
    entered_ = false;
    if (auto t = tab_.lock()) return t->exitFullscreen();
  }
  sync();
}

// Occlusion is never acted in the foreground. In the background it always is, unless
// allowOcclusion is set; then it is acted only once a value was acted.
bool VeltoWindowFullScreen::occlusionActed() const {
  if (!velto_host::Background()) return false;
  if (!VeltoLaunchConfig::shared().instanceFlag("allowOcclusion")) return true;
  return actedOcclusion(window()).has_value();
}

// While occlusion is acted but no value is set, the window counts as visible. AppKit's occlusion
// is trusted only when the app is active and not active only for picture in picture; otherwise the
// window server decides. A hidden or minimised window is not visible, an acted window uses its
// acted answer, and any other window needs at least one square point of its own bounds on a screen
// and not under an opaque normal-layer window above it. The window is visible if AppKit says so
// while trusted, or if the window server says so.
bool VeltoWindowFullScreen::windowVisible() {
  auto w = window();
  if (!w) return false;
  auto acted = actedOcclusion(w);
  if (occlusionActed() && !acted) return true;
  bool occluded = acted ? !*acted : !(w->occlusionState() & appkit::NSWindowOcclusionStateVisible);
  bool active = appActive();
  bool trustAppKit = active && !activeOnlyForPip();
  bool server = false;
  if (!(trustAppKit && !occluded)) {
    if (!w->isVisible() || w->isMiniaturized()) {
      server = false;
    } else if (acted) {
      server = w->associatedOr<bool>(&kActedWindowServerKey, false);
    } else {
      auto list = appkit::CGWindowListCopyWindowInfo(
          appkit::kCGWindowListOptionOnScreenAboveWindow | appkit::kCGWindowListOptionIncludingWindow, w->windowNumber());
      std::optional<velto_window_sight::Rect> own;
      std::vector<velto_window_sight::Rect> covering, areas;
      auto rect = [](appkit::NSRect r) { return velto_window_sight::Rect{r.origin.x, r.origin.y, r.size.width, r.size.height}; };
      bool off = false;
      for (const auto& info : list) {
        if (info.number == w->windowNumber()) {
          if (!info.isOnscreen) {
            off = true;
            break;
          }
          own = rect(info.bounds);
        } else if (info.layer == 0 && info.alpha >= 1.0) {
          covering.push_back(rect(info.bounds));
        }
      }
      for (const auto& s : appkit::NSScreen::screens()) areas.push_back(rect(appkit::screenToWindowServer(s->frame())));
      server = !off && own && velto_window_sight::VisibleArea(*own, covering, areas) >= 1.0;
    }
  }
  // Traces only when the window server starts or stops contradicting AppKit's occlusion;
  // updateSeen then posts even without a change in seen.
  bool overruledNow = occluded && server;
  if (overruledNow != overruled_) {
    overruled_ = overruledNow;
    overruleChanged_ = true;
    trace("window " + std::to_string(w->windowNumber()) + " AppKit occlusion " +
          (overruledNow ? "overruled" : "trusted") + " by the window server");
  }
  if (wantsWindowServer()) watchWindowServer();
  return trustAppKit ? (!occluded || server) : server;
}

// The window server is polled only while AppKit can't be trusted or reports the window occluded,
// and the window plays something for automatic picture in picture.
bool VeltoWindowFullScreen::wantsWindowServer() {
  auto w = window();
  if (!w || closed_) return false;
  auto acted = actedOcclusion(w);
  if (occlusionActed() && !acted) return false;
  bool occluded = acted ? !*acted : !(w->occlusionState() & appkit::NSWindowOcclusionStateVisible);
  if (!appActive() || activeOnlyForPip() || occluded) {
    return VeltoWebView::playsForAutoPictureInPictureInWindow(w);
  }
  return false;
}

// At most one poll is pending; each polls again after 1 s for as long as it is wanted.
void VeltoWindowFullScreen::watchWindowServer() {
  if (watchingWindowServer_ || closed_) return;
  watchingWindowServer_ = true;
  auto weak = weakSelf();
  dispatch::Queue::main().after(std::chrono::seconds(1), [weak] {
    auto me = weak.lock();
    if (!me) return;
    me->watchingWindowServer_ = false;
    if (me->wantsWindowServer()) {
      me->updateSeen();
      me->watchWindowServer();
    }
  });
}

// Seen stays true during a transition, and afterwards until the window turns visible. Settled, the
// window is seen if it is visible; when the app is inactive or active only for picture in picture,
// it is not; otherwise it is seen only in full screen.
void VeltoWindowFullScreen::updateSeen() {
  auto w = window();
  if (!w) return;
  // Nothing changes while the screen is locked.
  if (!occlusionActed()) {
    const velto::Value session = appkit::CGSessionCopyCurrentDictionary();
    if (const velto::Value& locked = session["CGSSessionScreenIsLocked"]; locked.isBool() && locked.asBool()) return;
  }
  bool now;
  if (settling_ && transitioning_) {
    now = true;
  } else if (settling_ && !windowVisible()) {
    now = true;
  } else {
    if (settling_) settling_ = false;
    if (windowVisible())
      now = true;
    else if (!appActive() || activeOnlyForPip())
      now = false;
    else
      now = velto_window::IsWindowFullScreen(w);
  }
  trace("window " + std::to_string(w->windowNumber()) + " seen=" + std::to_string(now) +
        " (transitioning=" + std::to_string(transitioning_) + " settling=" + std::to_string(settling_) + ")");
  // Posts on a change, after an overrule change, or when the app was just left, which adds
  // {"leftApp": true}.
  bool changed = std::exchange(overruleChanged_, false);
  if (now == seen_ && !changed && !leftApp_) return;
  seen_ = now;
  velto::Value info = leftApp_ ? velto::Value::object({{"leftApp", true}}) : velto::Value();
  foundation::Notification n{"VeltoWindowSeenDidChange", w.get(), info};
  n.sender = runtime::Id(w);
  foundation::NotificationCenter::defaultCenter().post(n);
}

// leftApp_ lasts for this one update, so resigning active always posts once, even when seen stays
// the same.
void VeltoWindowFullScreen::appActivated(bool active) {
  if (closed_) return;
  leftApp_ = !active;
  updateSeen();
  leftApp_ = false;
}

void VeltoWindowFullScreen::reconsiderSight() {
  if (!closed_) updateSeen();
}

// Counts the cover views anywhere under the content view, at any depth.
long VeltoWindowFullScreen::covers() const {
  auto w = window();
  auto content = w ? w->contentView() : nullptr;
  long count = 0;
  std::function<void(const appkit::ViewRef&)> walk = [&](const appkit::ViewRef& v) {
    if (std::dynamic_pointer_cast<VeltoPageCover>(v)) ++count;
    for (const auto& sub : v->subviews()) walk(sub);
  };
  if (content) walk(content);
  return count;
}

// The current full-screen tab first, then the one being left, then the last one entered.
engine::TabRef VeltoWindowFullScreen::probedTab() const {
  if (auto t = tab_.lock()) return t;
  if (auto t = leftTab_.lock()) return t;
  return lastTab_.lock();
}

velto::Value VeltoWindowFullScreen::state() const {
  auto tab = tab_.lock();
  return velto::Value::object({{"page", tab ? velto::Value(int64_t(tab->tabId())) : velto::Value()},
                               {"entered", entered_},
                               {"asked", asked_},
                               {"waitingForPage", waitingFor_},
                               {"telling", telling_},
                               {"picturing", picturing_},
                               {"covered", covered()},
                               {"transitioning", transitioning_},
                               {"ours", ours_},
                               {"settling", settling_},
                               {"seen", seen_},
                               {"fullScreen", velto_window::IsWindowFullScreen(window())}});
}

namespace velto_window_sight {

// Splits the target by every covering and screen edge that lies strictly inside it, and tests each
// grid cell at its centre. A cell counts when a screen area holds the centre and no covering rect
// does. Example: target (0,0,100,100), covering (50,0,100,100), screen (0,0,1000,1000) gives xs
// {0,50,100} and ys {0,100}. The left cell's centre (25,50) counts for 5000; the right cell's
// centre (75,50) is covered. A target of zero or negative size gives 0.
double VisibleArea(const Rect& target, const std::vector<Rect>& covering, const std::vector<Rect>& areas) {
  if (!(target.width > 0) || !(target.height > 0)) return 0;
  std::vector<double> xs{target.x, target.x + target.width}, ys{target.y, target.y + target.height};
  auto edges = [&](const Rect& r) {
    for (double x : {r.x, r.x + r.width})
      if (x > target.x && x < target.x + target.width) xs.push_back(x);
    for (double y : {r.y, r.y + r.height})
      if (y > target.y && y < target.y + target.height) ys.push_back(y);
  };
  for (const auto& r : covering) edges(r);
  for (const auto& r : areas) edges(r);
  for (auto* v : {&xs, &ys}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  auto inside = [](const Rect& r, double x, double y) { return x > r.x && x < r.x + r.width && y > r.y && y < r.y + r.height; };
  double sum = 0;
  for (size_t i = 0; i + 1 < xs.size(); ++i)
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
      double cx = (xs[i] + xs[i + 1]) / 2, cy = (ys[j] + ys[j + 1]) / 2;
      bool onArea = std::any_of(areas.begin(), areas.end(), [&](const Rect& r) { return inside(r, cx, cy); });
      bool covered = std::any_of(covering.begin(), covering.end(), [&](const Rect& r) { return inside(r, cx, cy); });
      if (onArea && !covered) sum += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
    }
  return sum;
}

}  // namespace velto_window_sight
