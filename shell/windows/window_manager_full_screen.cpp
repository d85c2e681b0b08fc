// Window full screen: the UI's toggle answered once the transition settled (or "busy",
// "timeout"), and every full-screen change of a browser window reported as "fullScreen".
#include <chrono>

#include "host/windows/chrome_window_host.h"
#include "host/windows/display_identity.h"
#include "platform/foundation/dispatch.h"
#include "shell/shell_events.h"
#include "shell/windows/full_screen_lifecycle.h"
#include "shell/windows/full_screen_restore.h"
#include "shell/windows/window_manager.h"

// True when either the flag set from full-screen notifications or the window's own full-screen
// state says so.
bool WindowManager::inFullScreen(const ManagedWindowRef& record) const {
  return record->isFullScreen || record->window->isInFullScreen();
}

// The done callback always runs exactly once. An unknown id gets null. A window whose transition
// is still unresolved gets its geometry marked "busy". A window already in the asked state, a
// window that is not the plain browser kind, or one in page full screen gets its plain geometry.
// Otherwise the window toggles and answers when the lifecycle waiter fires or after 6 s marked
// "timeout", whichever comes first.
void WindowManager::setFullScreen(const std::string& id, bool on, std::function<void(velto::Value)> done) {
  FullScreenLifecycle& lifecycle = FullScreenLifecycle::shared();
  lifecycle.start();
  auto r = record(id);
  if (!r) return done(velto::Value());
  const appkit::WindowRef window = r->window;
  if (lifecycle.isUnresolved(window)) return done(marked(geometry(id), "transition", "busy"));
  if (on == inFullScreen(r) || r->kind != WindowKind::browser || VeltoChromeWindowHost::windowFullScreenIsForPage(window))
    return done(geometry(id));
  // The shared flag makes the later of the two callbacks a no-op. The timeout also removes the
  // waiter.
  auto fired = std::make_shared<bool>(false);
  auto once = std::make_shared<std::function<void(velto::Value)>>(std::move(done));
  WindowManager* self = this;
  uint64_t waiter = lifecycle.addWaiter(window, [fired, once, self, id] {
    if (*fired) return;
    *fired = true;
    (*once)(&WindowManager::shared() == self ? self->geometry(id) : velto::Value());
  });
  dispatch::Queue::main().after(std::chrono::seconds(6), [fired, once, self, id, waiter] {
    if (*fired) return;
    *fired = true;
    FullScreenLifecycle::shared().removeWaiter(waiter);
    (*once)(&WindowManager::shared() == self ? self->marked(self->geometry(id), "transition", "timeout")
                                             : velto::Value());
  });
  window->toggleFullScreen(nullptr);
}

void WindowManager::fullScreenWillChange(const appkit::WindowRef& window, bool entering) {
  if (auto r = recordOf(window.get())) sendFullScreen(window, r->id, entering);
}

void WindowManager::fullScreenChanged(const appkit::NSNotification& notification) {
  const auto* object = static_cast<const runtime::Object*>(notification.object);
  // Notifications whose object is not a registered window are ignored.
  auto r = recordOf(dynamic_cast<const appkit::NSWindow*>(object));
  if (!r) return;
  bool entering = notification.name == appkit::NSWindowDidEnterFullScreenNotification;
  // The lifecycle may turn down an end notification. In that case neither the flag nor the UI
  // changes.
  if (!FullScreenLifecycle::shared().acceptsEnd(r->window, entering)) return;
  r->isFullScreen = entering;
  sendFullScreen(r->window, r->id, entering);
  if (entering) fullScreenRestore().entered(r->id);
}

void WindowManager::screenChanged(const appkit::WindowRef& window) {
  auto r = recordOf(window.get());
  // A full-screen browser window moved to another screen is reported again, so the UI learns its
  // new display.
  if (r && window->isInFullScreen() && r->isFullScreen && r->kind == WindowKind::browser)
    sendFullScreen(window, r->id, true);
}

void WindowManager::sendFullScreen(const appkit::WindowRef& window, const std::string& id, bool on) {
  if (kind(window) != WindowKind::browser) return;
  // Page full screen is reported as off. The display identifier is attached only to "on" events.
  if (VeltoChromeWindowHost::windowFullScreenIsForPage(window)) on = false;
  velto::Value::Object event{{"type", velto::Value("fullScreen")}, {"id", velto::Value(id)}, {"on", velto::Value(on)}};
  if (on) {
    if (auto display = VeltoDisplayIdentity::identifierOfScreen(window->screen())) event.set("display", velto::Value(*display));
  }
  ShellEvents::send(ShellEvents::Channel::window, event);
}
