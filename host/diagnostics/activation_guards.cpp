/*
 * Replaces methods on the application, window and running-application runtime classes so that
 * activity, key status and window levels follow this file's own state instead of the system's.
 * gAppActive and gKeyWindow are that shared state: isActive, keyWindow and isKeyWindow answer from
 * them, MakeKey and KeyWindowLeaving update the key window, and SetAppActive flips activity and
 * posts the matching notifications. Levels asked through setLevel are stored on each window and
 * answered back, while the real level is shifted down by TranslatedLevel.
 * InstallActivationGuardsEarly runs once, and most replacements apply only when Background()
 * holds.
 */
#include "host/diagnostics/activation_guards.h"

#include <any>
#include <memory>

#include "host/diagnostics/activation_log.h"
#include "host/diagnostics/background_answers.h"
#include "host/diagnostics/focus_trace.h"
#include "host/diagnostics/instance.h"
#include "host/windows/window_full_screen.h"
#include "host/file_arms.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"

namespace velto_host {
namespace {

using appkit::NSApplication;
using appkit::NSWindow;
using appkit::WindowRef;
using runtime::Implementation;
using runtime::Object;
namespace sel = appkit::sel;

// The pretended activity; it starts false, so a background instance reports itself inactive until
// SetAppActive(true).
bool gAppActive = false;
// Held weakly, so a released window stops being the key window on its own; lock() then yields
// null.
std::weak_ptr<NSWindow> gKeyWindow;
bool installed = false;
// The implementations in place before replacement, captured so the replacements can still reach
// the original behaviour; each may be empty, and every call site checks it first.
Implementation<void()> gAppKitMakeKey;
Implementation<long()> gAppKitLevel;
Implementation<void(long)> gAppKitSetLevel;
Implementation<bool()> gAppKitIsActive;
// True while the original setLevel runs, so a level read made meanwhile returns the real level
// rather than the stored asked one.
bool gSettingLevel = false;
// Only its address is used, as the association key under which each window's asked level is
// stored.
const char kAskedLevelKey = 0;

WindowRef Ref(Object& window) { return std::static_pointer_cast<NSWindow>(window.shared_from_this()); }

void PostApp(const char* name) {
  auto app = NSApplication::sharedRef();
  foundation::Notification n{name, static_cast<const Object*>(app.get()), velto::Value()};
  n.sender = runtime::Id(app);
  foundation::NotificationCenter::defaultCenter().post(n);
}

void PostKey(const WindowRef& window, bool becameKey) {
  if (!window) return;
  if (becameKey) window->notify(appkit::NSWindowDidBecomeKeyNotification, sel::windowDidBecomeKey);
  else window->notify(appkit::NSWindowDidResignKeyNotification, sel::windowDidResignKey);
}

// Runs the original makeKeyWindow first, then records the window as key. Making the current key
// window key again, or a window that cannot become key, changes nothing more. Notifications go out
// only while activity is pretended, with the previous window resigning before the new one becomes
// key.
void MakeKey(NSWindow& window) {
  if (gAppKitMakeKey) gAppKitMakeKey(window);
  WindowRef self = Ref(window);
  WindowRef previous = gKeyWindow.lock();
  if (previous == self || !window.canBecomeKeyWindow()) return;
  gKeyWindow = self;
  if (gAppActive) {
    PostKey(previous, false);
    PostKey(self, true);
  }
}

// Called before a window is ordered out or closed. If it is the recorded key window, the record is
// cleared, its resignation is posted when active, and key status passes to the first other visible
// window that can become key, in the application's window order.
void KeyWindowLeaving(NSWindow& window) {
  WindowRef self = Ref(window);
  if (gKeyWindow.lock() != self) return;
  gKeyWindow.reset();
  if (gAppActive) PostKey(self, false);
  for (const auto& other : NSApplication::shared().orderedWindows()) {
    if (other == self || !other->isVisible() || !other->canBecomeKeyWindow()) continue;
    MakeKey(*other);
    break;
  }
}

long RealLevel(NSWindow& window) { return gAppKitLevel ? gAppKitLevel(window) : 0; }

// A real level of zero or above means the window has not been translated yet; setting its answered
// level again sends it through the replaced setLevel. Example: a new window at real 0 answers 0,
// and setLevel(0) leaves it at real -1,000,000; a window already at -999,997 is left alone.
void KeepLowered(NSWindow& window) {
  if (RealLevel(window) >= 0) window.setLevel(window.level());
}

// Example record: makeKeyWindow on NSWindow #12 "w" (app inactive), where the suffix appears only
// while no activity is pretended.
std::string WindowRecord(const std::string& method, NSWindow& window) {
  return method + " on " + window.className() + " #" + std::to_string(window.windowNumber()) + " \"" + window.title() +
         "\"" + (gAppActive ? "" : " (app inactive)");
}

void OrderAboveParent(NSWindow& window, const WindowRef& parent) {
  window.orderWindow(appkit::NSWindowOrderingMode::above, parent->windowNumber());
}

// Captures the original makeKeyWindow and isActive before anything replaces them. This must run
// before RaisingAndKeyWindows replaces makeKeyWindow, or MakeKey would call the replacement and
// recurse. Afterwards isActive, keyWindow and isKeyWindow answer from gAppActive and gKeyWindow,
// so while inactive no window is key.
void FakeKeyWindows() {
  runtime::Class& app = NSApplication::runtimeClass();
  runtime::Class& win = NSWindow::runtimeClass();
  gAppKitMakeKey = velto_runtime::CurrentImplementation(win, sel::makeKeyWindow);
  gAppKitIsActive = velto_runtime::CurrentImplementation(app, sel::isActive);
  velto_runtime::ReplaceMethodWith(&app, sel::isActive, [](Object&) { return gAppActive; });
  velto_runtime::ReplaceMethodWith(&app, sel::keyWindow,
                                   [](Object&) -> WindowRef { return gAppActive ? gKeyWindow.lock() : nullptr; });
  velto_runtime::ReplaceMethodWith(&win, sel::isKeyWindow, [](Object& self) {
    return gAppActive && gKeyWindow.lock().get() == &self;
  });
  // orderOut: and close: hand key status on before the original runs, while the window is still in
  // the window list.
  velto_runtime::ReplaceMethod(&win, sel::orderOut, [](Implementation<void(const runtime::Id&)> previous) {
    return [previous](Object& self, const runtime::Id& sender) {
      KeyWindowLeaving(static_cast<NSWindow&>(self));
      previous(self, sender);
    };
  });
  velto_runtime::ReplaceMethod(&win, sel::close, [](Implementation<void()> previous) {
    return [previous](Object& self) {
      KeyWindowLeaving(static_cast<NSWindow&>(self));
      previous(self);
    };
  });
}

// setLevel stores the asked level, or nothing when it is negative, and applies the translated
// level through the original. level answers the stored value. Example: setLevel(3) stores 3, the
// real level becomes -999,997, and level() answers 3. Windows are also lowered after
// initialisation and before any ordering other than out.
void KeepBehindOwnerWindows() {
  runtime::Class& win = NSWindow::runtimeClass();
  gAppKitLevel = velto_runtime::CurrentImplementation(win, sel::level);
  gAppKitSetLevel = velto_runtime::CurrentImplementation(win, sel::setLevel);
  velto_runtime::ReplaceMethodWith(&win, sel::setLevel, [](Object& self, long asked) {
    self.setAssociated(&kAskedLevelKey, asked < 0 ? std::any() : std::any(asked));
    // Saved and restored rather than reset to false, so a nested setLevel inside the original
    // leaves the flag as the outer call still needs it.
    bool was = gSettingLevel;
    gSettingLevel = true;
    if (gAppKitSetLevel) gAppKitSetLevel(self, diagnostics::TranslatedLevel(asked));
    gSettingLevel = was;
  });
  velto_runtime::ReplaceMethodWith(&win, sel::level, [](Object& self) -> long {
    if (!gSettingLevel) {
      std::any asked = self.associated(&kAskedLevelKey);
      // A window never asked, or asked a negative level, has nothing stored and falls through to
      // its real level.
      if (const long* level = std::any_cast<long>(&asked)) return *level;
    }
    return gAppKitLevel ? gAppKitLevel(self) : 0;
  });
  velto_runtime::ReplaceMethod(&win, sel::initWithContentRect,
                               [](Implementation<void(appkit::NSRect, uint64_t, long, bool)> previous) {
                                 return [previous](Object& self, appkit::NSRect rect, uint64_t style, long backing,
                                                   bool defer) {
                                   previous(self, rect, style, backing, defer);
                                   KeepLowered(static_cast<NSWindow&>(self));
                                 };
                               });
  velto_runtime::ReplaceMethod(&win, sel::orderWindow,
                               [](Implementation<void(appkit::NSWindowOrderingMode, long)> previous) {
                                 return [previous](Object& self, appkit::NSWindowOrderingMode mode, long relativeTo) {
                                   if (mode != appkit::NSWindowOrderingMode::out) KeepLowered(static_cast<NSWindow&>(self));
                                   previous(self, mode, relativeTo);
                                 };
                               });
}

// Keeps windows off the front of the screen. Child windows are ordered only above their parent,
// activate and activateIgnoringOtherApps: become log lines, unhide: unhides without activating,
// and setActivationPolicy: always passes prohibited on.
void RaisingAndKeyWindows() {
  runtime::Class& app = NSApplication::runtimeClass();
  runtime::Class& win = NSWindow::runtimeClass();
  velto_runtime::ReplaceMethod(&win, sel::makeKeyAndOrderFront, [](Implementation<void(const runtime::Id&)> previous) {
    return [previous](Object& self, const runtime::Id& sender) {
      auto& window = static_cast<NSWindow&>(self);
      diagnostics::LogLater(WindowRecord("makeKeyAndOrderFront:", window));
      // A child is ordered just above its parent and made key through the replaced makeKeyWindow,
      // so only the recorded key window changes and nothing is raised to the front.
      if (WindowRef parent = window.parentWindow()) {
        OrderAboveParent(window, parent);
        window.makeKeyWindow();
      } else {
        previous(self, sender);
      }
    };
  });
  velto_runtime::ReplaceMethodWith(&win, sel::makeKeyWindow, [](Object& self) {
    auto& window = static_cast<NSWindow&>(self);
    diagnostics::LogLater(WindowRecord("makeKeyWindow", window));
    MakeKey(window);
  });
  velto_runtime::ReplaceMethodWith(&app, sel::activateIgnoringOtherApps,
                                   [](Object&, bool) { diagnostics::LogLater("blocked activateIgnoringOtherApps:"); });
  velto_runtime::ReplaceMethodWith(&app, sel::activate, [](Object&) { diagnostics::LogLater("blocked activate"); });
  velto_runtime::ReplaceMethod(&win, sel::orderFrontRegardless, [](Implementation<void()> previous) {
    return [previous](Object& self) {
      auto& window = static_cast<NSWindow&>(self);
      diagnostics::LogLater(WindowRecord("orderFrontRegardless", window));
      // Lowered first, so even the original orderFrontRegardless only brings the window forward
      // among translated levels.
      KeepLowered(window);
      if (WindowRef parent = window.parentWindow()) OrderAboveParent(window, parent);
      else previous(self);
    };
  });
  velto_runtime::ReplaceMethodWith(&win, sel::toggleFullScreen,
                                   [](Object& self, const runtime::Id&) { ActToggleFullScreen(Ref(self)); });
  velto_runtime::ReplaceMethodWith(&app, sel::unhide, [](Object& self, const runtime::Id&) {
    diagnostics::LogWithSymbols("unhide: (unhiding without activation)", diagnostics::StackSymbols());
    static_cast<NSApplication&>(self).unhideWithoutActivation();
  });
  velto_runtime::ReplaceMethod(&app, sel::setActivationPolicy,
                               [](Implementation<bool(appkit::NSApplicationActivationPolicy)> previous) {
                                 return [previous](Object& self, appkit::NSApplicationActivationPolicy policy) {
                                   if (policy != appkit::NSApplicationActivationPolicy::prohibited) {
                                     diagnostics::LogWithSymbols("blocked setActivationPolicy:",
                                                                 diagnostics::StackSymbols());
                                   }
                                   // A request for prohibited is passed on silently; any other is
                                   // logged with its stack and still turned into prohibited.
                                   return previous(self, appkit::NSApplicationActivationPolicy::prohibited);
                                 };
                               });
}

void ObserveActivation() {
  foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSApplicationDidBecomeActiveNotification, nullptr, [](const foundation::Notification&) {
        // The pretended activity of SetAppActive posts this notification too; only a real
        // activation is undone.
        auto& app = NSApplication::shared();
        // gAppKitIsActive is the original isActive, since the replaced one answers only the
        // pretended state; both it and the running application must report real activity before
        // deactivating.
        if (!gAppKitIsActive || !gAppKitIsActive(app)) return;
        if (!appkit::NSRunningApplication::currentApplication()->isActive()) return;
        diagnostics::LogWithSymbols("became active (deactivating)", diagnostics::StackSymbols());
        app.deactivate();
      });
}

}  // namespace

namespace diagnostics {

// Negative levels stay as asked. Levels below one million move down by one million, so 0 becomes
// -1,000,000 and 3 becomes -999,997. Anything from one million up lands at -1, which is still
// negative.
long TranslatedLevel(long asked) {
  if (asked < 0) return asked;
  if (asked < 1'000'000) return asked - 1'000'000;
  return -1;
}

long RealLevel(NSWindow& window) { return velto_host::RealLevel(window); }

}  // namespace diagnostics

// Reads the type of the application's current event; no event, or any type other than the four
// listed codes, counts as no user input.
bool UserEvent() {
  auto event = NSApplication::shared().currentEvent();
  if (!event) return false;
  switch (static_cast<uint32_t>(event->type())) {
    case 1: case 3: case 25: case 10: return true;
    default: return false;
  }
}

// An ordinary instance allows activation while it is active or during user input, without taking a
// stack. Otherwise a background instance always refuses, and an ordinary one refuses only when the
// stack passes through the page engine's framework. Each refusal is logged with that stack.
bool Allow(const std::string& name) {
  bool background = Background();
  if (!background && (NSApplication::shared().isActive() || UserEvent())) return true;
  auto symbols = diagnostics::StackSymbols();
  if (background || diagnostics::FromChromium(symbols)) {
    diagnostics::LogWithSymbols("blocked " + name, symbols);
    return false;
  }
  return true;
}

void InstallActivationGuardsEarly() {
  // A second call returns here, so methods are never replaced twice and levels are never
  // translated twice.
  if (installed) return;
  installed = true;
  runtime::Class& running = appkit::NSRunningApplication::runtimeClass();
  velto_runtime::ReplaceMethod(&running, sel::activateWithOptions, [](Implementation<bool(unsigned long)> previous) {
    return [previous](Object& self, unsigned long options) {
      // Only activation of this application is tested; activating any other running application
      // goes straight to the original.
      if (&self == appkit::NSRunningApplication::currentApplication().get() && !Allow("activateWithOptions:")) {
        return false;
      }
      return previous(self, options);
    };
  });
  diagnostics::InstallPanelAnswers(Background());
  SweepFileArmsAtLaunch();
  // Panel answers and the file-arm sweep apply to every instance; everything below applies only to
  // a background one.
  if (!Background()) return;
  // Order matters: FakeKeyWindows must capture the original makeKeyWindow before
  // RaisingAndKeyWindows replaces it.
  FakeKeyWindows();
  KeepBehindOwnerWindows();
  RaisingAndKeyWindows();
  ObserveActivation();
  diagnostics::InstallMenuAnswers();
  diagnostics::InstallAlertAnswers();
}

void InstallActivationGuardsLate() {
  WatchFocusChanges();
  // This goes through the replacement installed early, which passes prohibited on without logging.
  if (Background()) NSApplication::shared().setActivationPolicy(appkit::NSApplicationActivationPolicy::prohibited);
}

// Posts the will-notification while the old state still holds, flips gAppActive, moves the
// recorded key window's status along with it, then posts the did-notification. A repeated value
// posts nothing. Example: SetAppActive(true) with "front" as key window posts will-become-active,
// front became key, then did-become-active.
void SetAppActive(bool active) {
  if (!Background() || active == gAppActive) return;
  PostApp(active ? appkit::NSApplicationWillBecomeActiveNotification : appkit::NSApplicationWillResignActiveNotification);
  gAppActive = active;
  PostKey(gKeyWindow.lock(), active);
  PostApp(active ? appkit::NSApplicationDidBecomeActiveNotification : appkit::NSApplicationDidResignActiveNotification);
}

}  // namespace velto_host
