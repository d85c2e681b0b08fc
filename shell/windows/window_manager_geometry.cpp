// Placement, geometry and frame reports: where new windows go, the UI's frame and zoom requests,
// coalesced "frame" events, the last browser frame and the auxiliary windows' saved frames.
#include <chrono>
#include <cmath>

#include "host/windows/chrome_window_host.h"
#include "host/windows/display_identity.h"
#include "platform/appkit/application.h"
#include "platform/appkit/saved_frames.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "shell/shell_events.h"
#include "shell/windows/riredo_landing_fit.h"
#include "shell/windows/window_manager.h"

namespace {

// Any coordinate or size whose magnitude is above this fails isUsable.
constexpr double kLargest = 100000;
// Moves and resizes are coalesced over 250 ms, and auxiliary frame saves over 300 ms.
constexpr auto kMoveDelay = std::chrono::milliseconds(250);
constexpr auto kResizeDelay = std::chrono::milliseconds(250);
constexpr auto kAuxSaveDelay = std::chrono::milliseconds(300);

velto::Value frameValue(const appkit::NSRect& f) {
  // The frame is sent as [x, y, width, height] with AppKit's bottom-left origin.
  return velto::Value::array({f.minX(), f.minY(), f.width(), f.height()});
}

}  // namespace

// For example, {0, 0, 800, 600} passes. A zero width, a NaN or an x of 200000 fails.
bool WindowManager::isUsable(const appkit::NSRect& r) {
  for (double v : {r.minX(), r.minY(), r.width(), r.height()})
    if (!std::isfinite(v) || std::fabs(v) > kLargest) return false;
  return r.width() > 0 && r.height() > 0;
}

// Picks the screen with the largest overlap; ties keep the earlier screen. For a rect 1000 wide
// with 600 on screen A and 400 on screen B, it picks A. It returns null when the rect overlaps no
// screen.
appkit::ScreenRef WindowManager::screenHolding(const appkit::NSRect& rect) {
  appkit::ScreenRef best;
  double bestArea = 0;
  for (const auto& screen : appkit::NSScreen::screens()) {
    appkit::NSRect i = screen->frame().intersection(rect);
    double area = i.width() * i.height();
    if (area > bestArea) {
      bestArea = area;
      best = screen;
    }
  }
  return best;
}

void WindowManager::place(const appkit::WindowRef& window, const std::optional<appkit::NSRect>& frame,
                          const std::optional<std::string>& display) {
  auto& app = appkit::NSApplication::shared();
  // A frame given by the UI goes onto the identified display when that display exists. Otherwise
  // the frame is set as given and constrained to the screen it lands on, or to the main screen.
  // With no screen at all, it stays unconstrained.
  if (frame) {
    appkit::ScreenRef target = VeltoDisplayIdentity::screenWithIdentifier(display);
    if (target) {
      window->setFrame(VeltoDisplayIdentity::frameOnScreen(*frame, target), false);
    } else {
      window->setFrame(*frame, false);
      target = window->screen();
      if (!target) target = appkit::NSScreen::mainScreen();
      if (!target) return;
    }
    window->setFrame(window->constrainFrameRect(window->frame(), target), false);
    return;
  }
  appkit::WindowRef anchor;
  // The anchor is the first of the key, main or last placed windows that is the plain browser kind
  // and is not this window. Failing that, it is the first visible registered browser window in id
  // order.
  for (const auto& candidate : {app.keyWindow(), app.mainWindow(), lastPlaced_.lock()}) {
    if (candidate && candidate != window && kind(candidate) == WindowKind::browser) {
      anchor = candidate;
      break;
    }
  }
  if (!anchor) {
    for (const auto& [id, r] : managed_) {
      if (r->kind == WindowKind::browser && r->window != window && r->window->isVisible()) {
        anchor = r->window;
        break;
      }
    }
  }
  if (anchor) {
    appkit::NSRect a = anchor->frame();
    // The new window takes the anchor's size and then cascades from the anchor's top-left corner.
    // With no anchor, the last saved browser frame is used, and failing that the window is
    // centered.
    window->setFrame(appkit::NSRect::make(0, 0, a.width(), a.height()), false);
    appkit::NSPoint next = appkit::cascadeTopLeftFromPoint(*window, {a.minX(), a.maxY()});
    appkit::setFrameTopLeftPoint(*window, next);
  } else if (!lastFrame_ || !appkit::setFrameFromString(*window, *lastFrame_)) {
    appkit::center(*window);
  }
}

void WindowManager::placeSmall(const appkit::WindowRef& window, const std::string& id, appkit::NSSize size,
                               const std::optional<appkit::NSPoint>& pointer) {
  auto& app = appkit::NSApplication::shared();
  appkit::NSPoint point = pointer ? *pointer : appkit::NSEvent::mouseLocation();
  appkit::ScreenRef screen;
  // The screen is chosen in this order: the key window's screen, when no pointer was given and the
  // app is active; then the screen containing the point; then the main screen. With none of these,
  // the window is centered.
  if (!pointer && app.isActive()) {
    if (auto key = app.keyWindow()) screen = key->screen();
  }
  if (!screen) {
    for (const auto& s : appkit::NSScreen::screens()) {
      if (s->frame().contains(point)) {
        screen = s;
        break;
      }
    }
  }
  if (!screen) screen = appkit::NSScreen::mainScreen();
  if (!screen) {
    appkit::center(*window);
    return;
  }
  appkit::NSRect frame = VeltoChromeWindowHost::riredoFrameForSize(size, window->minSize, screen->visibleFrame());
  window->setFrame(frame, false);
  // The size is read back from the window after setFrame, so the next frame report can mark
  // "fitted" against the size the window really took.
  hostFitSizes_[id] = window->frame().size;
}

void WindowManager::fitToLanding(const ManagedWindowRef& record,
                                 std::optional<std::pair<appkit::NSSize, appkit::NSRect>> placement) {
  // Any running fit for this id is stopped and replaced.
  if (auto found = landingFits_.find(record->id); found != landingFits_.end()) {
    found->second->stop();
    landingFits_.erase(found);
  }
  std::string id = record->id;
  WindowManager* self = this;
  // Both closures look the window up by id each time and do nothing once the manager has been
  // replaced. Each applied frame is animated, remembered as the fit size and reported at once.
  auto fit = std::make_shared<RiredoLandingFit>(
      [self, id]() -> appkit::WindowRef { return &WindowManager::shared() == self ? self->window(id) : nullptr; },
      [self, id](const appkit::WindowRef& window, const appkit::NSRect& frame) {
        if (&WindowManager::shared() != self) return;
        self->hostFitSizes_[id] = frame.size;
        window->setFrame(frame, true);
        self->reportFrame(window);
      },
      placement ? std::optional<appkit::NSSize>(placement->first) : std::nullopt,
      placement ? std::optional<appkit::NSRect>(placement->second) : std::nullopt);
  // landingFits_ owns the fit. The reveal callback holds it weakly and starts it only if it is
  // still alive.
  landingFits_[id] = fit;
  std::weak_ptr<RiredoLandingFit> weak = fit;
  record->whenRevealed([weak] {
    if (auto f = weak.lock()) f->start();
  });
}

velto::Value WindowManager::geometry(const std::string& id) const {
  auto r = record(id);
  if (!r) return velto::Value();
  const appkit::WindowRef& w = r->window;
  // Zoomed is always false while in full screen. Display is null when the screen has no
  // identifier.
  bool fullScreen = inFullScreen(r);
  auto display = VeltoDisplayIdentity::identifierOfScreen(w->screen());
  return velto::Value::object({{"frame", frameValue(w->frame())},
                               {"zoomed", velto::Value(!fullScreen && w->isZoomed())},
                               {"fullScreen", velto::Value(fullScreen)},
                               {"pageFullScreen", velto::Value(VeltoChromeWindowHost::windowFullScreenIsForPage(w))},
                               {"miniaturized", velto::Value(w->isMiniaturized())},
                               {"visible", velto::Value(w->isVisible())},
                               {"display", display ? velto::Value(*display) : velto::Value()}});
}

velto::Value WindowManager::marked(velto::Value geometry, const char* key, const char* value) const {
  // A non-object, such as the null geometry of an unknown id, passes through unmarked.
  if (!geometry.isObject()) return geometry;
  velto::Value::Object object = geometry.asObject();
  object.set(key, velto::Value(value));
  return velto::Value(std::move(object));
}

velto::Value WindowManager::setFrame(const std::string& id, const appkit::NSRect& frame) {
  auto r = record(id);
  if (!r) return velto::Value();
  const appkit::WindowRef& w = r->window;
  // Full-screen windows and child windows are left unchanged and get their current geometry back.
  if (inFullScreen(r) || w->parentWindow()) return geometry(id);
  if (!isUsable(frame)) return marked(geometry(id), "refused", "invalid");
  appkit::ScreenRef screen = screenHolding(frame);
  if (!screen) return marked(geometry(id), "refused", "offscreen");
  appkit::NSRect visible = screen->visibleFrame();
  // Each side is clamped to between the minimum size and the larger of the visible frame and the
  // minimum size. For example, with a visible area of 1440×875 and a minimum of 500×400, a request
  // of 2000×300 becomes 1440×400.
  double width = std::min(std::max(frame.width(), w->minSize.width), std::max(visible.width(), w->minSize.width));
  double height = std::min(std::max(frame.height(), w->minSize.height), std::max(visible.height(), w->minSize.height));
  appkit::NSRect bounded = appkit::NSRect::make(frame.minX(), frame.minY(), width, height);
  // The change is animated only when the window is visible. Pending reports go out before the
  // geometry is returned.
  w->setFrame(w->constrainFrameRect(bounded, screen), w->isVisible());
  flushFrameReports();
  return geometry(id);
}

velto::Value WindowManager::setZoomed(const std::string& id, bool on) {
  auto r = record(id);
  if (!r) return velto::Value();
  // zoom toggles, so it is called only when the state differs. Full-screen windows are left as
  // they are.
  if (!inFullScreen(r) && r->window->isZoomed() != on) {
    r->window->zoom(nullptr);
    flushFrameReports();
  }
  return geometry(id);
}

void WindowManager::moveToSavedDisplay(const std::string& id) {
  auto r = record(id);
  if (!r || r->window->isInFullScreen()) return;
  // The window moves only when its saved display exists and is not already the window's screen.
  appkit::ScreenRef screen = VeltoDisplayIdentity::screenWithIdentifier(r->display);
  if (!screen || screen == r->window->screen()) return;
  r->window->setFrame(VeltoDisplayIdentity::frameOnScreen(r->window->frame(), screen), false);
}

void WindowManager::observeFrame(const appkit::WindowRef& window) {
  // The end of a live resize is reported through the move slot with no delay. The did-enter and
  // did-exit notifications are rebuilt as NSNotification, so they take the same path as the ones
  // the shell makes up.
  observe(window, appkit::NSWindowDidMoveNotification, [this](const appkit::WindowRef& w) { frameChanged(w, false); });
  observe(window, appkit::NSWindowDidEndLiveResizeNotification,
          [this](const appkit::WindowRef& w) { frameChanged(w, true); });
  observe(window, appkit::NSWindowDidResizeNotification, [this](const appkit::WindowRef& w) { sizeChanged(w); });
  observe(window, appkit::NSWindowDidChangeScreenNotification, [this](const appkit::WindowRef& w) { screenChanged(w); });
  for (const char* name : {appkit::NSWindowDidEnterFullScreenNotification, appkit::NSWindowDidExitFullScreenNotification}) {
    observe(window, name, [this, name](const appkit::WindowRef& w) {
      appkit::NSNotification n{name, static_cast<const runtime::Object*>(w.get()), velto::Value()};
      n.sender = runtime::Id(w);
      fullScreenChanged(n);
    });
  }
  observe(window, appkit::NSWindowWillEnterFullScreenNotification,
          [this](const appkit::WindowRef& w) { fullScreenWillChange(w, true); });
  observe(window, appkit::NSWindowWillExitFullScreenNotification,
          [this](const appkit::WindowRef& w) { fullScreenWillChange(w, false); });
}

// Scheduled reports run in the default run-loop mode only; each carries its own number in its
// slot, so a later change of the same kind overtakes it.
void WindowManager::reportFrameLater(const appkit::WindowRef& window, uint64_t Scheduled::*slot,
                                     std::chrono::milliseconds delay) {
  uint64_t number = nextSchedule_++;
  std::weak_ptr<appkit::NSWindow> weak = window;
  WindowManager* self = this;
  const appkit::NSWindow* key = window.get();
  // The number is stored before the timer is added. Example: a move gets 5 and a second move 100
  // ms later gets 6. At 250 ms the first timer finds 6 and skips; at 350 ms the second timer
  // reports.
  scheduled_[key].*slot = number;
  foundation::RunLoop::main().addTimer(
      delay,
      [self, weak, key, slot, number] {
        if (&WindowManager::shared() != self) return;
        auto found = self->scheduled_.find(key);
        if (found == self->scheduled_.end() || found->second.*slot != number) return;
        found->second.*slot = 0;
        if (auto w = weak.lock()) self->reportFrame(w);
      },
      false, {}, false);
}

void WindowManager::frameChanged(const appkit::WindowRef& window, bool endOfLiveResize) {
  // Changes during a live resize are skipped; the live resize's end schedules an immediate report.
  if (window->inLiveResize()) return;
  unreportedFrames_.insert(window.get());
  reportFrameLater(window, &Scheduled::move, endOfLiveResize ? std::chrono::milliseconds(0) : kMoveDelay);
}

void WindowManager::sizeChanged(const appkit::WindowRef& window) {
  if (window->inLiveResize()) return;
  // The root is laid out again on every resize outside a live resize, before the report is
  // scheduled.
  relayoutRoot(window);
  unreportedFrames_.insert(window.get());
  reportFrameLater(window, &Scheduled::resize, kResizeDelay);
}

// The save slot is left alone, so an auxiliary window's pending frame save still runs.
void WindowManager::cancelReports(const appkit::NSWindow* window) {
  unreportedFrames_.erase(window);
  if (auto found = scheduled_.find(window); found != scheduled_.end()) {
    found->second.move = 0;
    found->second.resize = 0;
  }
}

void WindowManager::reportFrame(const appkit::WindowRef& window) {
  // The change counts as reported even when nothing is sent. Unregistered, full-screen and child
  // windows send nothing.
  unreportedFrames_.erase(window.get());
  auto r = recordOf(window.get());
  if (!r || window->isInFullScreen() || window->parentWindow()) return;
  if (r->kind == WindowKind::browser) {
    // A browser window's frame is kept as the lastFrame_ that place falls back on, and is stored
    // in user defaults.
    lastFrame_ = appkit::stringWithSavedFrame(*window);
    foundation::UserDefaults::standard().setObject(velto::Value(*lastFrame_), "VeltoLastWindowFrame");
  }
  velto::Value::Object event{{"type", velto::Value("frame")}, {"id", velto::Value(r->id)},
                             {"frame", frameValue(window->frame())}};
  // "fitted" is set while the frame keeps the size a host fit gave. The first differing size drops
  // that fit size, so later reports are not marked.
  if (auto fit = hostFitSizes_.find(r->id); fit != hostFitSizes_.end()) {
    if (fit->second == window->frame().size) {
      event.set("fitted", velto::Value(true));
    } else {
      hostFitSizes_.erase(fit);
    }
  }
  ShellEvents::send(ShellEvents::Channel::window, event);
}

void WindowManager::flushFrameReport(const appkit::WindowRef& window) {
  // Only a window with an unreported change is reported. Its timers are cancelled, so that change
  // is not sent twice.
  if (!window || !unreportedFrames_.count(window.get())) return;
  cancelReports(window.get());
  reportFrame(window);
}

void WindowManager::flushFrameReports() {
  // The windows are collected first, so the maps can change while reports go out without
  // disturbing the loop.
  std::vector<appkit::WindowRef> windows;
  for (const auto& [id, r] : managed_)
    if (unreportedFrames_.count(r->window.get())) windows.push_back(r->window);
  for (const auto& w : windows) flushFrameReport(w);
}

// Uses the same numbering as reportFrameLater but on the main dispatch queue, so only the last
// change within 300 ms saves.
void WindowManager::auxFrameChanged(const appkit::WindowRef& window) {
  uint64_t number = nextSchedule_++;
  std::weak_ptr<appkit::NSWindow> weak = window;
  WindowManager* self = this;
  const appkit::NSWindow* key = window.get();
  scheduled_[key].save = number;
  dispatch::Queue::main().after(kAuxSaveDelay, [self, weak, key, number] {
    if (&WindowManager::shared() != self) return;
    auto found = self->scheduled_.find(key);
    if (found == self->scheduled_.end() || found->second.save != number) return;
    found->second.save = 0;
    if (auto w = weak.lock()) self->saveAuxFrame(w);
  });
}

void WindowManager::saveAuxFrame(const appkit::WindowRef& window) {
  auto r = recordOf(window.get());
  // Browser and intro windows keep no auxiliary saved frame.
  if (!r || isBrowser(r->kind) || r->kind == WindowKind::intro) return;
  appkit::saveFrameUsingName(*window, auxFrameName(r->kind));
}
