// Key window, closing and the Dock's reopen: the focus event, closes the UI asks for and closes
// the user starts (turned into a request to the UI), exit motions with their successor, what the
// registry lets go of, the keyboard past a picture-in-picture window, and the reopen event.
#include <chrono>

#include "host/consent_stamp.h"
#include "host/launch_config.h"
#include "host/windows/chrome_window_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/saved_frames.h"
#include "platform/foundation/dispatch.h"
#include "platform/handoff/user_activity.h"
#include "shell/shell_events.h"
#include "shell/windows/leaving_over_pip.h"
#include "shell/windows/link_activation_order.h"
#include "shell/focus/type_ahead_hold.h"
#include "shell/windows/picture_in_picture_host.h"
#include "shell/windows/riredo_handoff.h"
#include "shell/windows/riredo_landing_fit.h"
#include "shell/windows/summoned_window.h"
#include "shell/windows/window_manager.h"
#include "shell/windows/window_motion.h"

namespace {

void sendWindowEvent(const char* type, const std::string& id) {
  ShellEvents::send(ShellEvents::Channel::window, {{"type", velto::Value(type)}, {"id", velto::Value(id)}});
}

// Looks the class up by name at run time; if no class named NSPanel is registered, no window
// counts as a panel.
bool isPanel(const appkit::WindowRef& window) {
  runtime::Class* panel = runtime::Class::named("NSPanel");
  return panel && window->isKindOf(*panel);
}

}  // namespace

// A queued open with this id is taken off the queue and opened now with focus. Otherwise a
// registered window is brought to the front through SummonedWindow with its summoned flag, and an
// unknown id does nothing.
void WindowManager::focus(const std::string& id) {
  auto found = std::find_if(pending_.begin(), pending_.end(), [&](const PendingOpen& p) { return p.id == id; });
  if (found != pending_.end()) {
    // The options are copied out because erase destroys the entry that found points at.
    shell::OpenWindowOptions options = found->options;
    pending_.erase(found);
    open(id, options, true);
    return;
  }
  if (auto r = record(id)) SummonedWindow::makeKeyAndFront(r->window, r->summoned);
}

// Only the id's entry in managed_ goes. Observations, scheduled reports and the per-id maps are
// left to the callers, which call stopObserving, cancelReports and forget.
void WindowManager::unregister(const std::string& id) { managed_.erase(id); }

// A queued id is simply dropped. A window whose root view the chrome host holds is torn down here,
// without windowWillClose. Any other window is closed with closingFromJS set, so windowWillClose
// does not echo "close" back to the UI.
void WindowManager::close(const std::string& id) {
  auto found = std::find_if(pending_.begin(), pending_.end(), [&](const PendingOpen& p) { return p.id == id; });
  if (found != pending_.end()) {
    pending_.erase(found);
    return;
  }
  auto r = record(id);
  if (!r) return;
  appkit::WindowRef window = r->window;
  if (VeltoChromeWindowHost::rootViewOfWindow(window)) {
    // The registry lets go of the window and its observations and timers before hiding it. The
    // transaction is then flushed so the order-out is committed before the host closes the window.
    unregister(id);
    stopObserving(window.get());
    cancelReports(window.get());
    window->orderOut(nullptr);
    appkit::CATransaction::flush();
    forget(r);
    VeltoChromeWindowHost::closeWindow(window);
    // The root view is removed on a later main-queue turn, and only if the window still exists
    // then.
    std::weak_ptr<appkit::NSWindow> weak = window;
    dispatch::Queue::main().async([weak] {
      if (auto w = weak.lock()) VeltoChromeWindowHost::removeRootViewOfWindow(w);
    });
    return;
  }
  r->closingFromJS = true;
  window->close();
}

void WindowManager::runExit(const ManagedWindowRef& record) {
  // The list is moved out and exit is reset before any callback runs. Each queued callback
  // therefore runs once, even if one of them re-enters; null callbacks are skipped.
  if (!record->exit) return;
  std::vector<ManagedWindow::Callback> callbacks = std::move(*record->exit);
  record->exit.reset();
  for (auto& callback : callbacks)
    if (callback) callback();
}

// The done callback always runs, at once or later. An unknown id gets it at once. An exit already
// under way adds it to that exit's list. A window that is not a browser, not visible,
// miniaturized, in full screen or still waiting for its reveal gets it at once, with no motion and
// no order-out. Otherwise an exit list is started and the window leaves by motion or behind its
// successor.
void WindowManager::animateClose(const std::string& id, const std::optional<std::string>& after,
                                 std::function<void()> done) {
  auto r = record(id);
  if (!r) {
    if (done) done();
    return;
  }
  const appkit::WindowRef window = r->window;
  // The UI gets the window's last frame before it goes.
  flushFrameReport(window);
  if (r->exit) {
    r->exit->push_back(std::move(done));
    return;
  }
  bool key = window->isKeyWindow();
  RiredoVeltoHandoff::shared().closing(id, after, key);
  if (!isBrowser(r->kind) || !window->isVisible() || window->isMiniaturized() || window->isInFullScreen() ||
      r->isWaiting()) {
    if (done) done();
    return;
  }
  r->exit = std::vector<ManagedWindow::Callback>{std::move(done)};
  // The key window passes to the next browser window only when there is no successor.
  if (!after && key) {
    if (auto next = nextKeyWindow(window)) next->makeKeyWindow();
  }
  auto& typeAhead = TypeAheadHold::shared();
  // The type-ahead hold lets go of this window, both as the one to make key on reveal and as the
  // held window.
  if (typeAhead.keyOnReveal.lock() == window) typeAhead.keyOnReveal.reset();
  if (typeAhead.heldWindow() == window) typeAhead.end(false);
  std::weak_ptr<ManagedWindow> weak = r;
  WindowManager* self = this;
  // The successor must be another registered id; otherwise the window plays the exit motion. The
  // window is ordered out 200 ms after the successor is revealed.
  if (after && *after != id && record(*after)) {
    whenRevealed(*after, [weak, self] {
      dispatch::Queue::main().after(std::chrono::milliseconds(200), [weak, self] {
        auto record = weak.lock();
        if (!record) return;
        if (record->window) record->window->orderOut(nullptr);
        // The callbacks check that the shared manager is still this one before running the exit.
        if (&WindowManager::shared() == self) self->runExit(record);
      });
    });
    return;
  }
  // A small window leaves in 0.15 s, scaling to 0.985. Every other kind leaves in 0.18 s, scaling
  // to 0.99.
  MotionStyle style = r->kind == WindowKind::small ? MotionStyle::small() : MotionStyle::browser();
  WindowMotion::exit(window, style, [weak, self] {
    auto record = weak.lock();
    if (record && &WindowManager::shared() == self) self->runExit(record);
  });
}

// Walks the application's windows front to back. It returns the first one that is not `after`, is
// visible, is not miniaturized, can become key and is a registered browser window with no exit
// under way; it returns null if there is none.
appkit::WindowRef WindowManager::nextKeyWindow(const appkit::WindowRef& after) const {
  for (const auto& w : appkit::NSApplication::shared().orderedWindows()) {
    if (w == after || !w->isVisible() || w->isMiniaturized() || !w->canBecomeKeyWindow()) continue;
    auto r = recordOf(w.get());
    if (r && isBrowser(r->kind) && !r->exit) return w;
  }
  return nullptr;
}

// Unregistered and non-browser windows close at once, and so does every window when nothing holds
// the window channel. A browser window's close becomes a "closeRequest". The window stays open
// when that event is delivered and closes natively when it is not.
bool WindowManager::windowShouldClose(const appkit::WindowRef& window) {
  auto r = recordOf(window.get());
  if (!r || !isBrowser(r->kind)) return true;
  // The request goes out on "onWindowEvent", so that is the channel whose holder decides.
  if (!ShellEvents::isAttached(ShellEvents::Channel::window)) return true;
  flushFrameReport(window);
  bool delivered = ShellEvents::send(ShellEvents::Channel::window,
                                     {{"type", velto::Value("closeRequest")}, {"id", velto::Value(r->id)}});
  return !delivered;
}

void WindowManager::windowWillClose(const appkit::WindowRef& window) {
  auto r = recordOf(window.get());
  if (!r) return;
  // The flag is read first because forget and unregister follow.
  bool fromJS = r->closingFromJS;
  // The frame is flushed while the record is still registered.
  flushFrameReport(window);
  unregister(r->id);
  stopObserving(window.get());
  heldHidden_.erase(r->id);
  if (!isBrowser(r->kind) && r->kind != WindowKind::intro) {
    // Zeroing the save slot makes a pending auxFrameChanged timer skip its save, because the frame
    // is saved right here under the window's auxFrameName.
    if (auto found = scheduled_.find(window.get()); found != scheduled_.end()) found->second.save = 0;
    appkit::saveFrameUsingName(*window, auxFrameName(r->kind));
  }
  forget(r);
  // "close" is sent only for closes the UI did not ask for.
  if (!fromJS) sendWindowEvent("close", r->id);
  std::weak_ptr<appkit::NSWindow> weak = window;
  dispatch::Queue::main().async([weak] {
    auto w = weak.lock();
    if (!w) return;
    if (VeltoChromeWindowHost::rootViewOfWindow(w)) {
      VeltoChromeWindowHost::removeRootViewOfWindow(w);
    } else {
      w->setContentView(nullptr);
    }
  });
}

// Drops every per-id trace of the record and stops a running landing fit. It then runs the
// callbacks still waiting for a reveal, discarding the entrance, and finally runs any exit
// callbacks.
void WindowManager::forget(const ManagedWindowRef& record) {
  RiredoVeltoHandoff::shared().forget(record->id);
  hostFitSizes_.erase(record->id);
  lightsCenters_.erase(record->id);
  if (auto fit = landingFits_.find(record->id); fit != landingFits_.end()) {
    fit->second->stop();
    landingFits_.erase(fit);
  }
  record->stopWatchingContent();
  scheduled_.erase(record->window.get());
  unreportedFrames_.erase(record->window.get());
  handoff::setUserActivity(record->window.get(), nullptr);
  if (record->isWaiting()) {
    auto [callbacks, entrance] = record->takeReveal();
    for (auto& callback : callbacks)
      if (callback) callback();
  }
  runExit(record);
}

void WindowManager::windowDidBecomeKey(const appkit::WindowRef& window) {
  auto r = recordOf(window.get());
  if (!r) return;
  // Only the plain browser kind becomes the anchor for place and the last key browser. Every
  // registered window sends "focus".
  if (r->kind == WindowKind::browser) {
    lastPlaced_ = window;
    lastKeyBrowser_ = window;
  }
  sendWindowEvent("focus", r->id);
}

void WindowManager::appDidBecomeActive() {
  // An activation that picture-in-picture consumes is ignored. Otherwise the check runs on the
  // next main-queue turn, unless the manager was replaced or leaving gives focus back.
  if (PictureInPicture::consumeActivation()) return;
  WindowManager* self = this;
  dispatch::Queue::main().async([self] {
    if (&WindowManager::shared() != self) return;
    if (self->leaving().givesFocusBack()) return;
    self->focusBrowserPastPiP();
  });
}

// Acts only when the app is active and not launched in the background, when the key window is
// missing or is a PiP video window, and when some PiP video window is visible. It makes the
// frontmost visible, unminimized, registered browser window key. One second later, if the app is
// still active, it reports "pipActivationReturn" with success set to whether that window is key.
void WindowManager::focusBrowserPastPiP() {
  auto& app = appkit::NSApplication::shared();
  if (VeltoLaunchConfig::shared().background() || !app.isActive()) return;
  appkit::WindowRef key = app.keyWindow();
  if (key && !PictureInPicture::isVideoWindow(key)) return;
  bool pipShows = false;
  for (const auto& w : app.orderedWindows())
    if (w->isVisible() && PictureInPicture::isVideoWindow(w)) pipShows = true;
  if (!pipShows) return;
  std::vector<appkit::WindowRef> candidates;
  for (const auto& w : app.orderedWindows()) {
    auto r = recordOf(w.get());
    if (w->isVisible() && !w->isMiniaturized() && r && isBrowser(r->kind)) candidates.push_back(w);
  }
  if (candidates.empty()) return;
  // Every window is on the one active space here.
  appkit::WindowRef chosen = candidates.front();
  VeltoConsentStamp stamp = VeltoConsentStamp::begin();
  chosen->makeKeyAndOrderFront(nullptr);
  std::weak_ptr<appkit::NSWindow> weak = chosen;
  dispatch::Queue::main().after(std::chrono::seconds(1), [weak, stamp] {
    auto w = weak.lock();
    if (!w || !appkit::NSApplication::shared().isActive()) return;
    velto::Value::Object event{{"type", velto::Value("pipActivationReturn")}, {"success", velto::Value(w->isKeyWindow())}};
    ShellEvents::send(ShellEvents::Channel::app, stamp.onto(velto::Value(event)));
  });
}

void WindowManager::reopenFromDock() {
  // Only visible, unminimized windows count. A registered browser window sets browserShows, and an
  // unregistered window that is not a panel sets pastFloating. Link activation is released in
  // every case, and "reopen" is sent only when no browser window shows.
  bool browserShows = false, pastFloating = false;
  for (const auto& w : appkit::NSApplication::shared().orderedWindows()) {
    if (!w->isVisible() || w->isMiniaturized()) continue;
    auto r = recordOf(w.get());
    if (r && isBrowser(r->kind)) browserShows = true;
    if (!r && !isPanel(w)) pastFloating = true;
  }
  linkActivation().release(true, true);
  if (!browserShows)
    ShellEvents::send(ShellEvents::Channel::app, {{"type", velto::Value("reopen")}, {"pastFloating", velto::Value(pastFloating)}});
}

// Only an unregistered key window that is not a sheet and has a close button is asked to close.
// The result is true once performClose was called, whether or not the window then closed.
bool WindowManager::closeForeignKeyWindow() {
  appkit::WindowRef key = appkit::NSApplication::shared().keyWindow();
  if (!key || recordOf(key.get()) || key->isSheet() || !(key->styleMask() & appkit::NSWindowStyleMask::closable))
    return false;
  key->performClose(nullptr);
  return true;
}
