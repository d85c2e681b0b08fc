/*
 * Implements the shell module that the UI reaches as "VeltoShell". Creation installs the toolkit
 * adjustments once, starts the full-screen tracker and begins the instance's lifetime. The rest of
 * the startup waits for a later main-queue turn. That startup adds the appearance, notification
 * and modifier-key watchers, whose handlers turn platform notices into "onAppEvent" payloads. The
 * lifetime's teardown removes every watcher, clears the quit-cancelled handler if this instance
 * installed it, and retires the instance's sinks. The static functions behind the UI calls use the
 * shared application and pasteboard, and no state of their own.
 */
#include "shell/shell_module.h"

#include <cctype>
#include <mutex>

#include "platform/appkit/application.h"
#include "platform/appkit/event.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/distributed_notification_center.h"
#include "platform/foundation/notification_center.h"
#include "shell/declarations.h"
#include "shell/host_services.h"
#include "shell/module_lifetime.h"
#include "shell/focus/toolkit_adjustments.h"
#include "shell/focus/window_move.h"
#include "shell/views/outside_press_area.h"
#include "shell/windows/chrome_windows.h"
#include "shell/windows/full_screen_lifecycle.h"
#include "shell/windows/riredo_handoff.h"
#include "shell/windows/riredo_hot_key.h"
#include "shell/windows/switcher_hold.h"
#include "shell/windows/window_manager.h"
#include "host/windows/chrome_window_host.h"
#include "shell/services/bang_list_fetch.h"
#include "shell/shell_events.h"

namespace {

// Notification names posted by the system and heard below: the screen lock on the distributed
// centre, and sleep on the workspace centre.
constexpr const char* kScreenIsLocked = "com.apple.screenIsLocked";
constexpr const char* kWorkspaceWillSleep = "NSWorkspaceWillSleepNotification";

// The instance whose handler the host calls when a quit is cancelled; main queue only.
const ShellModule* gQuitCancelledOwner = nullptr;

// The answer of send is ignored, so a type sent while nobody holds the app channel is lost.
void sendAppEvent(const char* type) {
  velto::Value::Object payload;
  payload.set("type", velto::Value(type));
  ShellEvents::send(ShellEvents::Channel::app, payload);
}

// The application stand-in knows no modal windows or attached sheets, so none is ever up.
bool modalOrSheetUp() { return false; }

void installToolkitAdjustmentsOnce() {
  static std::once_flag once;
  // Every adjustment is process-wide, so only the first instance installs them; reloads reuse
  // them.
  std::call_once(once, [] {
    installTextFieldSelectAll();
    installViewSelectAll();
    installSubmenuAction();
    installHoverAfterWindowMoves();
    installInputSourceKeys();
    installScrollViewInsetFix();
    installStripWheel();
    views::OutsidePressArea::installOutsidePressMonitor();
    installWindowMoveFallback();
    installCenteredResize();
  });
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":" and nothing a URL can't hold.
bool isURLWithScheme(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
  }
  return true;
}

}  // namespace

// Each instance has its own lifetime from construction, so the channel attaches below can share
// it.
ShellModule::ShellModule() : lifetime_(ModuleLifetime::make()) {}

ShellModule::~ShellModule() = default;

modules::ModuleDefinition ShellModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::ShellNative(), d);
  d.onCreate([this] { created(); });
  d.onDestroy([this] { destroyed(); });
  // The app and URL channels are attached only once the UI starts observing their events, so a
  // fresh instance takes them over on its own first listen.
  d.onStartObserving("onAppEvent", [this] {
    ShellEvents::attach(ShellEvents::Channel::app, shared_from_this(), lifetime_);
  });
  d.onStartObserving("onOpenURLs", [this] {
    ShellEvents::attach(ShellEvents::Channel::openURLs, shared_from_this(), lifetime_);
  });
  // Each UI function forwards to a static below; none of them touches instance state.
  declared.implement("setAppearance", [](std::string name) { setAppearance(name); })
      .implement("isDarkAppearance", [] { return isDarkAppearance(); })
      .implement("startDictation", [] { startDictation(); })
      .implement("fetchBangList",
                 [](std::optional<std::string> etag, modules::Promise promise) { fetchBangList(etag, promise); })
      .implement("copyText", [](std::string text) { copyText(text); })
      .implement("copyURL", [](std::string text) { copyURL(text); })
      .implement("readText", [] { return readText(); });
  declared.finish();
  return d;
}

void ShellModule::created() {
  installToolkitAdjustmentsOnce();
  // The tracker is shared, so each new instance binds its two callbacks again. Those callbacks
  // capture nothing of the instance.
  auto& tracker = FullScreenLifecycle::shared();
  tracker.stateOf = [](const appkit::WindowRef& window) { return VeltoChromeWindowHost::windowIsFullScreen(window); };
  // A settled full-screen change is reported to the window manager as the matching did-enter or
  // did-exit notification, with the window as object and sender.
  tracker.settledByCheck = [](const appkit::WindowRef& window, bool entered) {
    appkit::NSNotification note{
        entered ? appkit::NSWindowDidEnterFullScreenNotification : appkit::NSWindowDidExitFullScreenNotification,
        static_cast<const runtime::Object*>(window.get()), velto::Value()};
    note.sender = runtime::Id(window);
    WindowManager::shared().fullScreenChanged(note);
  };
  tracker.start();
  // The teardown owns the instance until it runs; this ends the previous instance's lifetime.
  auto self = std::static_pointer_cast<ShellModule>(shared_from_this());
  // The strong self in the teardown keeps this instance alive until the teardown has run.
  lifetime_->begin(*this, [self] { self->teardown(); });
  std::weak_ptr<ShellModule> weak = self;
  // Holds only a weak pointer, so an instance destroyed before the main queue gets here never
  // starts its watchers.
  lifetime_->onMain([weak] {
    if (auto instance = weak.lock()) instance->deferredStart();
  });
}

void ShellModule::destroyed() {
  lifetime_->end();
  ShellEvents::detach(this, nullptr);
}

void ShellModule::deferredStart() {
  // Drops the observation of an earlier run, so a second call doesn't leave two appearance
  // observers.
  if (appearanceObservation_) appearanceObservation_->invalidate();
  // Each change of the effective appearance sends an "appearance" payload carrying the dark flag
  // read at that moment.
  appearanceObservation_ = appkit::NSApplication::shared().observe("effectiveAppearance", [] {
    velto::Value::Object payload;
    payload.set("type", velto::Value("appearance"));
    payload.set("dark", velto::Value(isDarkAppearance()));
    ShellEvents::send(ShellEvents::Channel::app, payload);
  });
  observeForSidebar();
  RiredoVeltoHandoff::shared().watchAppLinks();
  RiredoVeltoHotKey::shared().start();
  ShellHostServices::setQuitCancelledHandler([] { sendAppEvent("quitCancelled"); });
  // Records the owner, so an older instance's teardown won't clear the handler a newer one
  // installed.
  gQuitCancelledOwner = this;
}

void ShellModule::observeForSidebar() {
  // Every handler runs on the main queue, whichever thread posted.
  auto onMain = [](std::function<void()> work) {
    // Already on the main thread the work runs inline and in order; otherwise it is queued.
    if (dispatch::isMainThread()) {
      work();
    } else {
      dispatch::Queue::main().async(std::move(work));
    }
  };
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Each token is stored with its centre, so teardown removes it from the same centre that issued
  // it.
  sidebarObservers_.push_back(
      {Centre::application, center.addObserver(appkit::NSApplicationDidResignActiveNotification, nullptr,
                                               [onMain](const foundation::Notification&) {
                                                 onMain([] {
                                                   if (!modalOrSheetUp()) sendAppEvent("resignActive");
                                                 });
                                               })});
  sidebarObservers_.push_back(
      {Centre::distributed,
       foundation::DistributedNotificationCenter::defaultCenter().addObserver(kScreenIsLocked, [onMain](const std::string&, const velto::Value&) {
         // A lock always reports "lockedOrAsleep", then "screenLocked" unless a modal is up, which
         // never happens here.
         onMain([] {
           sendAppEvent("lockedOrAsleep");
           if (!modalOrSheetUp()) sendAppEvent("screenLocked");
         });
       })});
  auto& workspace = appkit::NSWorkspace::shared().notificationCenter();
  // Will-sleep, screens-did-sleep and session-resign each send the same "lockedOrAsleep".
  for (const char* name : {kWorkspaceWillSleep, appkit::NSWorkspaceScreensDidSleepNotification,
                           appkit::NSWorkspaceSessionDidResignActiveNotification}) {
    sidebarObservers_.push_back({Centre::workspace, workspace.addObserver(name, nullptr, [onMain](const auto&) {
                                   onMain([] { sendAppEvent("lockedOrAsleep"); });
                                 })});
  }
  flagsMonitor_ = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(appkit::NSEventType::flagsChanged), [](const appkit::EventRef& event) {
        uint64_t& held = SwitcherHold::held();
        // Fires once some held modifier is no longer down. With held command|shift and flags
        // command, held & ~flags is shift, so it fires and resets. With flags command|shift|option
        // the result is 0 and nothing happens. Once held is 0 nothing fires.
        if (held != 0 && event && (held & ~event->modifierFlags()) != 0) {
          held = 0;
          sendAppEvent("switcherReleased");
        }
        // Hands the event on unchanged; the monitor only watches.
        return event;
      });
}

// Undoes deferredStart and observeForSidebar, and is safe when either never ran, since every
// member is checked or iterated.
void ShellModule::teardown() {
  if (appearanceObservation_) {
    appearanceObservation_->invalidate();
    appearanceObservation_.reset();
  }
  for (const Observation& o : sidebarObservers_) {
    switch (o.centre) {
      case Centre::application: foundation::NotificationCenter::defaultCenter().removeObserver(o.token); break;
      case Centre::distributed: foundation::DistributedNotificationCenter::defaultCenter().removeObserver(o.token); break;
      case Centre::workspace: appkit::NSWorkspace::shared().notificationCenter().removeObserver(o.token); break;
    }
  }
  sidebarObservers_.clear();
  if (flagsMonitor_) {
    appkit::NSApplication::shared().removeMonitor(*flagsMonitor_);
    flagsMonitor_.reset();
  }
  if (gQuitCancelledOwner == this) {
    gQuitCancelledOwner = nullptr;
    ShellHostServices::setQuitCancelledHandler(nullptr);
  }
  // Removes this instance's sinks at once, unlike detach, which only queues the removal.
  ShellEvents::retire(this);
}

void ShellModule::setAppearance(const std::string& name) {
  auto& app = appkit::NSApplication::shared();
  // Any name other than "light" or "dark", such as "system", sets the empty name; the tests show
  // the effective appearance then follows the desktop again.
  if (name == "light") app.setAppearance(appkit::NSAppearanceNameAqua);
  else if (name == "dark") app.setAppearance(appkit::NSAppearanceNameDarkAqua);
  else app.setAppearance("");
}

bool ShellModule::isDarkAppearance() {
  // Only an exact dark aqua match counts as dark.
  return appkit::NSApplication::shared().effectiveAppearance() == appkit::NSAppearanceNameDarkAqua;
}

void ShellModule::startDictation() {
  // Queued on the main queue, so the action goes along the responder chain after the caller
  // returns.
  dispatch::Queue::main().async([] { appkit::NSApplication::shared().sendAction("startDictation:", nullptr, nullptr); });
}

void ShellModule::fetchBangList(const std::optional<std::string>& etag, const modules::Promise& promise) {
  BangListFetch::start(etag, [promise](BangListFetch::Result result) {
    // The result holds either a record, which resolves the promise, or a failure, whose
    // description goes with the "ERR_BANG_LIST" rejection.
    if (auto* record = std::get_if<velto::Value::Object>(&result)) {
      promise.resolve(velto::Value(*record));
    } else {
      promise.reject("ERR_BANG_LIST", std::get<BangListFetch::Failure>(result).description);
    }
  });
}

void ShellModule::copyText(const std::string& text) {
  dispatch::Queue::main().async([text] {
    auto& pasteboard = appkit::NSPasteboard::generalPasteboard();
    // Clearing first removes a URL type left by an earlier copyURL.
    pasteboard.clearContents();
    pasteboard.setString(text, appkit::NSPasteboardTypeString);
  });
}

void ShellModule::copyURL(const std::string& text) {
  dispatch::Queue::main().async([text] {
    auto& pasteboard = appkit::NSPasteboard::generalPasteboard();
    pasteboard.clearContents();
    // The URL type is added only for text that passes the scheme check; the string type is always
    // set, so readText returns the text either way.
    if (isURLWithScheme(text)) pasteboard.setString(text, appkit::NSPasteboardTypeURL);
    pasteboard.setString(text, appkit::NSPasteboardTypeString);
  });
}

std::string ShellModule::readText() {
  // An empty pasteboard reads as the empty text, never as null.
  return appkit::NSPasteboard::generalPasteboard().stringForType(appkit::NSPasteboardTypeString).value_or("");
}
