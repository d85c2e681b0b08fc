/*
 * Keeps the engine's window host wired to the shell. Its handlers are installed once, guarded by
 * file flags, and makeWindow installs the close handlers before making any window. Live resizes
 * with Option held are intercepted in the engine's window delegate: installCenteredResize replaces
 * its will-resize method once. A will-start-live-resize observer then rearms the single
 * "centeredResize" report, with a fresh consent stamp, for each resize.
 */
#include "shell/windows/chrome_windows.h"

#include <mutex>

#include "host/consent_stamp.h"
#include "host/early_window.h"
#include "host/launch_config.h"
#include "host/windows/chrome_window_host.h"
#include "platform/appkit/event.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"
#include "shell/focus/focus_handoff.h"
#include "shell/shell_events.h"
#include "shell/windows/window_manager.h"

namespace ChromeWindows {

namespace {
bool gCloseHandlerInstalled = false;
bool gSwapHandlerInstalled = false;
}  // namespace

// The switch is read on the first call and kept for the rest of the process; later changes to the
// launch config are not seen.
bool drawnMoves() {
  static const bool on = VeltoLaunchConfig::shared().switchOn("sidebarSlideLean");
  return on;
}

// Installs once per process, and later calls return at once; closing asks the registry, while
// unhandled keys and focus summaries ask FocusHandoff.
void installCloseHandler() {
  if (gCloseHandlerInstalled) return;
  gCloseHandlerInstalled = true;
  VeltoChromeWindowHost::setShouldCloseHandler(
      [](const appkit::WindowRef& window) { return WindowManager::shared().windowShouldClose(window); });
  VeltoChromeWindowHost::setRefusesUnhandledKeyHandler([](const appkit::WindowRef& window, const appkit::EventRef& event) {
    return FocusHandoff::shared().refusesUnhandledKey(event, window);
  });
  VeltoChromeWindowHost::setFocusHandoffSummaryHandler(
      [](const appkit::WindowRef& window) -> std::optional<std::string> { return FocusHandoff::shared().summary(window); });
}

appkit::WindowRef makeWindow(const std::optional<std::string>& profile, const std::optional<std::string>& chromeWindow,
                             const std::optional<std::string>& appWindow) {
  installCloseHandler();
  // No profile is passed as an empty name rather than as nothing.
  std::optional<std::string> name = profile ? profile : std::optional<std::string>("");
  // An app window id selects the host's three-argument form, with an empty engine window id when
  // none is given; an engine window id alone selects the two-argument form.
  if (appWindow) return VeltoChromeWindowHost::makeWindowForProfile(name, chromeWindow.value_or(""), *appWindow);
  if (chromeWindow) return VeltoChromeWindowHost::makeWindowForProfile(name, *chromeWindow);
  return VeltoChromeWindowHost::makeWindowForProfile(name);
}

// Only the first handler is ever installed; later calls are ignored along with their handlers. The
// same first call installs a title-read handler that sends "windowTitleRead" on the app channel,
// stamped with a consent stamp begun at that moment.
void onSwap(std::function<void(const appkit::WindowRef&, const appkit::WindowRef&)> handler) {
  if (gSwapHandlerInstalled) return;
  gSwapHandlerInstalled = true;
  VeltoChromeWindowHost::setSwappedHandler(std::move(handler));
  VeltoChromeWindowHost::setAccessibilityTitleReadHandler([](const appkit::WindowRef&) {
    velto::Value::Object event{{"type", velto::Value("windowTitleRead")}};
    ShellEvents::send(ShellEvents::Channel::app, VeltoConsentStamp::begin().onto(velto::Value(event)));
  });
}

void setTrafficLightsCenter(std::optional<appkit::NSPoint> center, bool trailing, const appkit::WindowRef& window) {
  if (drawnMoves()) {
    VeltoChromeWindowHost::moveTrafficLightsCenter(center, trailing, window);
  } else {
    VeltoChromeWindowHost::setTrafficLightsCenter(center, trailing, window);
  }
}

// An empty id answers false without asking the early window.
bool takeDismissedAppWindow(const std::string& appWindowId) {
  return !appWindowId.empty() && VeltoEarlyWindow::takeDismissed(appWindowId);
}

void floatOverActiveSpace(const appkit::WindowRef& window) {
  // Move-to-active-space (1 << 1) off; full-screen auxiliary (1 << 8) on; never activating.
  window->collectionBehavior &= ~(1ull << 1);
  window->collectionBehavior |= 1ull << 8;
}

}  // namespace ChromeWindows

namespace CenteredResize {

namespace {
// Whether the current live resize has already been reported; the will-start observer clears it.
bool gCounted = false;
// Stamp taken when the current live resize began; noteCentered begins a fresh one when no resize
// start has been seen.
std::optional<VeltoConsentStamp> gStamp;
}  // namespace

void noteCentered() {
  if (gCounted) return;
  gCounted = true;
  VeltoConsentStamp stamp = gStamp ? *gStamp : VeltoConsentStamp::begin();
  velto::Value::Object event{{"type", velto::Value("centeredResize")}};
  ShellEvents::send(ShellEvents::Channel::app, stamp.onto(velto::Value(event)));
}

}  // namespace CenteredResize

// Replaces the will-resize method only once per process, on the delegate class the engine names,
// and only where its encoding matches. If the class is missing or the replacement fails, no
// observer is added and nothing changes.
void installCenteredResize() {
  static std::once_flag once;
  std::call_once(once, [] {
    runtime::Class* delegate = runtime::Class::named("ViewsNSWindowDelegate");
    if (!delegate) return;
    using WillResize = appkit::NSSize(const appkit::WindowRef&, appkit::NSSize);
    runtime::EncodingMatch encoding = runtime::EncodingMatch::between("{CGSize=", "");
    bool installed = velto_runtime::ReplaceMethod(
        delegate, appkit::sel::windowWillResizeToSize, encoding,
        [](runtime::Implementation<WillResize> previous) -> runtime::Implementation<WillResize> {
          return [previous](runtime::Object& o, const appkit::WindowRef& window, appkit::NSSize proposed) {
            // All three must hold: the window is in a live resize, Option is held at this moment,
            // and the registry knows the window. The proposed size is then returned untouched,
            // skipping the engine's own adjustment; any other resize goes to the previous
            // implementation.
            if (window && window->inLiveResize() &&
                (appkit::NSEvent::modifierFlagsNow() & appkit::NSEventModifierFlags::option) &&
                WindowManager::shared().recordOf(window.get())) {
              CenteredResize::noteCentered();
              return proposed;
            }
            return previous(o, window, proposed);
          };
        });
    if (!installed) return;
    // With a null sender, every window's resize start resets the flag and the stamp, so each live
    // resize with Option sends at most one event.
    foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::NSWindowWillStartLiveResizeNotification, nullptr, [](const foundation::Notification&) {
          CenteredResize::gCounted = false;
          CenteredResize::gStamp = VeltoConsentStamp::begin();
        });
  });
}
