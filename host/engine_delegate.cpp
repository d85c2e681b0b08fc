/*
 * Defines a runtime class that receives engine callbacks and turns them into host actions. Window
 * requests become host windows. Permission, media, cast and extension callbacks become app events,
 * which are held, closed or refused when nobody can take them. Reserved-key queries are answered
 * from the host's bindings. On engine start the class records launch timing, installs view hooks
 * and registers the personal profile's services and the page script, then waits for the main run
 * loop's first wait to build the app delegate in launchApp. launchApp wraps the delegate's link
 * handler, installs the delegate, sends it the launch notifications it missed and replays the
 * launch links once AppKit has finished.
 */
#include "host/engine_delegate.h"

#include <optional>

#include "base/files.h"
#include "base/log.h"
#include "host/windows/window_controller.h"
#include "host/profiles.h"
#include "host/velto_host_facade.h"
#include "host/page_script.h"
#include "platform/foundation/bundle.h"
#include "host/bootstrap_delegate.h"
#include "host/host_globals.h"
#include "host/launch_sequence.h"
#include "host/content_blocker.h"
#include "host/diagnostics/activation_guards.h"
#include "host/diagnostics/crash_guard.h"
#include "host/diagnostics/instance.h"
#include "platform/runtime/replace_method.h"
#include "host/windows/popup_window.h"
#include "host/windows/reserved_keys.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/shared_images.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_events.h"
#include "host/velto_services.h"
#include "platform/appkit/view.h"
#include "platform/appkit/application.h"
#include "platform/foundation/notification_center.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_delegate.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using velto::Value;
namespace esel = engine::sel;

void logLine(const std::string& text) { velto::log::line("[veltocore] ", text, velto::log::To::SystemLogAndStderr); }

Value withTabId(const Value& dictionary, const engine::TabRef& tab) {
  // A non-object payload is replaced by an empty object, so a tabId can always be set.
  Value event = dictionary.isObject() ? dictionary : Value::object();
  event.asObject().set("tabId", velto_host::AppTabIdValue(tab));
  return event;
}

// The names the UI knows an engine profile by: every private name sharing an off-the-record
// profile, else its one name.
std::vector<std::string> namesOf(const engine::ProfileRef& profile) {
  std::vector<std::string> names;
  // Only off-the-record profiles are matched by reference against the loaded names. A null, normal
  // or unmatched profile falls back to ProfileName.
  if (profile && profile->offTheRecord()) {
    for (const std::string& name : velto_host::LoadedProfileNames())
      if (velto_host::LoadedProfile(name) == profile) names.push_back(name);
  }
  if (names.empty()) names.push_back(velto_host::ProfileName(profile));
  return names;
}

// A chooser or dialog nobody in the UI can answer is closed at once.
void forwardOrClose(const char* event, const Value& dictionary, const engine::TabRef& tab, void (*close)(long)) {
  Value payload = withTabId(dictionary, tab);
  // Without a "media" listener the payload is dropped, and only a chooser or dialog whose "open"
  // is true gets closed.
  if (VeltoEvents::listens("media")) {
    VeltoEvents::emit(event, payload);
  } else if (dictionary["open"].isBool() && dictionary["open"].asBool()) {
    const Value& id = dictionary["id"];
    // A missing or non-numeric id becomes 0; a numeric one is truncated to long.
    close(id.isNumber() ? static_cast<long>(id.asDouble()) : 0);
  }
}

std::string text(const Value& value) { return value.isString() ? value.asString() : std::string(); }

// A page drag that fails ends at once at mouse-up instead of sliding its images back.
void EndFailedPageDragsAtMouseUp() {
  using Begin = appkit::DraggingSessionRef(const std::vector<runtime::Id>&, const appkit::EventRef&,
                                           const runtime::Id&);
  // The previous implementation runs unchanged, and only a non-null session has its snap-back
  // animation turned off. If the class or selector is absent, nothing is replaced and a line is
  // logged instead.
  bool installed = velto_runtime::ReplaceMethod(
      runtime::Class::named("WebContentsViewCocoa"), appkit::sel::beginDraggingSession,
      [](runtime::Implementation<Begin> previous) -> runtime::Implementation<Begin> {
        return [previous](runtime::Object& self, const std::vector<runtime::Id>& items, const appkit::EventRef& event,
                          const runtime::Id& source) {
          appkit::DraggingSessionRef session = previous(self, items, event, source);
          if (session) session->animatesToStartingPositionsOnCancelOrFail = false;
          return session;
        };
      });
  if (!installed) {
    logLine("page drag session override not installed: WebContentsViewCocoa has no " +
            std::string(appkit::sel::beginDraggingSession.name));
  }
}

std::optional<std::string> readResource(const char* name) {
  // Reads are capped at 8 << 20 bytes (8 MiB), and any status other than ok gives nullopt.
  auto file = velto::files::readBounded(velto::files::joinPath(foundation::Bundle::main().resourcePath(), name), 8 << 20);
  if (file.status != velto::files::ReadStatus::ok) return std::nullopt;
  return file.contents;
}

// The page script, wrapped with the page metrics script when both are there.
std::string pageScript() {
  auto script = readResource("page_script.js");
  // With no page script the result is an empty string, which engineDidStart treats as nothing to
  // install. A missing metrics script leaves the script unwrapped.
  if (!script) return {};
  if (auto metrics = readResource("page_metrics.js")) return velto_host::WithPageMetrics(*script, *metrics);
  return *script;
}

}  // namespace

runtime::Class& VeltoHostEngineDelegate::runtimeClass() {
  // A function-local static, so the class is defined and its methods are bound once, on the first
  // call, however many delegates are made.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoHostEngineDelegate", &runtime::Object::rootClass());
    auto self = [](runtime::Object& o) -> VeltoHostEngineDelegate& { return static_cast<VeltoHostEngineDelegate&>(o); };
    c.method(esel::engineDidStart, [self](runtime::Object& o) { self(o).engineDidStart(); });
    c.method(esel::engineWillShutDown, [self](runtime::Object& o) { self(o).engineWillShutDown(); });
    c.method(esel::engineQuitCancelled, [self](runtime::Object& o) { self(o).engineQuitCancelled(); });
    // The "app" type asks the host to make the window and returns null, and "popup" gets a popup
    // window. Any type other than "normal" gets null. A normal window is built for its profile
    // only when the profile is non-null and not off-the-record. Every other case, and any failed
    // attempt, gets a stray window, and a missing controller still yields null.
    c.method(esel::engineWindowForNewBrowserOfProfile,
             [](runtime::Object&, const engine::ProfileRef& profile, const std::string& type) -> engine::EngineWindowRef {
               if (type == "app") {
                 velto_host::ChromeMakesAppWindow(profile);
                 return nullptr;
               }
               if (type == "popup") return velto_host::PopupWindowForChromeBrowser(profile);
               if (type != "normal") return nullptr;
               std::shared_ptr<VeltoWindowController> controller;
               if (profile && !profile->offTheRecord())
                 controller = VeltoWindowController::chromeMadeWindowForProfile(profile);
               if (!controller) controller = VeltoWindowController::strayWindowForProfile(profile);
               return controller ? controller->coreWindow() : nullptr;
             });
    c.method(esel::permissionRequest, [](runtime::Object&, const Value& request, const engine::TabRef& tab) {
      // A popup window may take the request itself. Otherwise, an event whose tab has no app tab
      // id yet is held until the tab is hosted, and a request without a tab is emitted at once.
      if (tab && velto_host::AskPermissionInPopupWindow(tab, request)) return;
      Value event = withTabId(request, tab);
      if (tab && event["tabId"].isNull()) {
        velto_host::HoldUntilHosted(tab, "permissions.requested", event);
      } else {
        VeltoEvents::emit("permissions.requested", event);
      }
    });
    c.method(esel::permissionRequestDismissed, [](runtime::Object&, const std::string& id) {
      // Clears both places a request may wait, the popup window and the held events, and emits the
      // dismissal whether or not either of them held it.
      velto_host::DropPopupWindowPermission(id);
      velto_host::DropHeldEvent("permissions.requested", id);
      VeltoEvents::emit("permissions.dismissed", Value(Value::Object{{"id", id}}));
    });
    c.method(esel::deviceChooser, [](runtime::Object&, const Value& chooser, const engine::TabRef& tab) {
      forwardOrClose("media.deviceChooser", chooser, tab, engine::ZozuvIzirEngine::cancelDeviceChooser);
    });
    c.method(esel::castDialog, [](runtime::Object&, const Value& dialog, const engine::TabRef& tab) {
      forwardOrClose("media.castDialog", dialog, tab, engine::ZozuvIzirEngine::closeCastDialog);
    });
    c.method(esel::castRoutes, [](runtime::Object&, const Value& routes, const engine::ProfileRef& profile) {
      // Without a media listener the routes are dropped. Otherwise one event goes out per UI name
      // of the profile, and non-array routes are sent as an empty array.
      if (!VeltoEvents::listens("media")) return;
      for (const std::string& name : namesOf(profile))
        VeltoEvents::emit("media.castRoutes", Value(Value::Object{{"profile", name},
                                                                  {"routes", routes.isArray() ? routes : Value::array()}}));
    });
    c.method(esel::extensionSidePanel, [](runtime::Object&, const Value& panel, const engine::TabRef& tab) {
      VeltoEvents::emit("extensions.sidePanel", withTabId(panel, tab));
    });
    c.method(esel::extensionActionPopup, [](runtime::Object&, const Value& popup, const engine::TabRef& tab) {
      // The boolean tells the engine whether the popup was delivered. It is false, with a logged
      // reason, when there is no extensions listener yet or no tab.
      if (VeltoEvents::listens("extensions") && tab) {
        VeltoEvents::emit("extensions.actionPopup", withTabId(popup, tab));
        return true;
      }
      logLine("action.openPopup for " + text(popup["extensionId"]) + ": " +
              (tab ? "the app isn't listening yet" : "no tab"));
      return false;
    });
    c.method(esel::extensionActionShortcut, [](runtime::Object&, const Value& shortcut, const engine::TabRef& tab) {
      if (!VeltoEvents::listens("extensions") || !tab) return false;
      VeltoEvents::emit("extensions.actionShortcut", withTabId(shortcut, tab));
      return true;
    });
    c.method(esel::extensionInstallPrompt,
             [](runtime::Object&, const Value& prompt, const engine::ProfileRef& profile, const engine::TabRef& tab) {
               // The event, with the profile's name added, is stored under its requestId before it
               // is emitted. A missing requestId is stored under the empty string.
               Value event = withTabId(prompt, tab);
               event.asObject().set("profile", velto_host::ProfileName(profile));
               velto_host::PendingInstallPrompts().set(text(prompt["requestId"]), event);
               VeltoEvents::emit("extensions.installPrompt", event);
             });
    c.method(esel::extensionInstallFailed, [](runtime::Object&, const std::string& message, const engine::TabRef& tab) {
      VeltoEvents::emit("extensions.installFailed",
                        Value(Value::Object{{"message", message}, {"tabId", velto_host::AppTabIdValue(tab)}}));
    });
    c.method(esel::engineIsReservedKeyEvent, [](runtime::Object&, const appkit::EventRef& event) {
      // Only key-down events are checked; a null event or any other event type is not reserved.
      return event && event->type() == appkit::NSEventType::keyDown && velto_host::IsReservedKeyEvent(event);
    });
    c.method(esel::engineIsReservedKey,
             [](runtime::Object&, const std::string& key, const std::string& unshifted, uint64_t modifiers) {
               return velto_host::IsReservedBinding(key, unshifted, modifiers);
             });
    return c;
  }();
  return cls;
}

VeltoHostEngineDelegate::VeltoHostEngineDelegate() : runtime::Object(runtimeClass()) {}

void VeltoHostEngineDelegate::engineDidStart() {
  auto& sequence = VeltoLaunchSequence::shared();
  // Timing and process usage are taken before any of the setup below.
  sequence.engineStartedAt = velto_host::LaunchNowMs();
  sequence.engineStartUsage = VeltoLaunchSequence::processUsageNow();
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  logLine("engine started (Chromium " + (engine ? engine->chromiumVersion() : std::string()) + ")");
  sequence.setEngineRunning(true);
  velto_host::WatchReservedShortcuts();
  velto_host::InstallActivationGuardsLate();
  EndFailedPageDragsAtMouseUp();
  VeltoWebView::installSwitchPrewarm();
  VeltoWebView::installScrollZoom();
  // Images earlier processes shared from page menus go now, off the main thread.
  velto_shared_images::RemoveSharedImages();
  // Only a background instance with a scratch data directory gets the test crash guard, and it is
  // given the parent of the data directory: "/tmp/run/data" gives "/tmp/run". A path with no slash
  // is passed as it is.
  if (velto_host::gScratchDataDir && velto_host::Background()) {
    std::string folder = velto_host::gDataDirectory;
    size_t slash = folder.find_last_of('/');
    velto_host::InstallTestCrashGuard(slash == std::string::npos ? folder : folder.substr(0, slash));
  }
  // The personal profile, when loaded, is registered under the empty name, which is also the name
  // the content blocker and download watcher are given next.
  if (engine::ProfileRef personal = velto_host::PersonalIfLoaded(engine)) velto_host::Profiles()[""] = personal;
  velto_host::LoadContentBlocker("");
  VeltoServices::watchDownloads("");
  if (engine) {
    std::string script = pageScript();
    if (!script.empty()) engine->setPageScript(script);
  }
  sequence.reach(VeltoLaunchSequence::EngineStarted);

  // The first time the main run loop is about to wait, the application delegate is made; when
  // the JavaScript starts executing, the launch tab starts.
  std::weak_ptr<runtime::Object> weakSelf = shared_from_this();
  // A one-shot observer in the common modes. The delegate is held weakly, so the observer does not
  // keep it alive, and launchApp is skipped if the delegate has gone.
  foundation::RunLoop::main().addBeforeWaitingObserver(
      [weakSelf] {
        auto strong = runtime::as<VeltoHostEngineDelegate>(weakSelf.lock());
        // The token lives in a shared pointer that the block captures, so the block can remove its
        // own observer. The emptiness check makes any repeat delivery do nothing, so the launch
        // tab starts once, later, on the main queue. The observer is registered before launchApp
        // runs.
        auto token = std::make_shared<std::optional<foundation::NotificationCenter::ObserverToken>>();
        *token = foundation::NotificationCenter::defaultCenter().addObserver(
            "RCTJavaScriptWillStartExecutingNotification", nullptr, [token](const foundation::Notification&) {
              if (!*token) return;
              foundation::NotificationCenter::defaultCenter().removeObserver(**token);
              token->reset();
              dispatch::Queue::main().async([] { velto_host::StartLaunchTab(); });
            });
        if (strong) strong->launchApp();
      },
      /*repeats=*/false, /*commonModes=*/true);
}

void VeltoHostEngineDelegate::launchApp() {
  using namespace velto_host;
  auto& sequence = VeltoLaunchSequence::shared();
  sequence.reactNativeStartedAt = LaunchNowMs();
  // The launch links are copied out before the bootstrap is released below, and they are noted
  // even when no app delegate gets made.
  std::vector<std::string> urls = gBootstrap ? gBootstrap->urls() : std::vector<std::string>{};
  LinksArrived(urls);

  // Without a factory, or if the factory returns null, the launch stops here and the links are
  // never replayed.
  if (!gMakeDelegate) return;
  gAppDelegate = gMakeDelegate();
  if (!gAppDelegate) return;

  // Every later batch of links is noted before the delegate sees it.
  runtime::Class& cls = gAppDelegate->objectClass();
  // Each later batch of links is noted before the original handler runs. A method the class
  // defines itself is replaced in place, while an inherited one is added as an override on this
  // class. If no method exists or its implementation is of another type, nothing is wrapped.
  if (runtime::Method* method = cls.instanceMethod(appkit::sel::applicationOpenURLs.name)) {
    using OpenURLs = void(const std::vector<std::string>&);
    if (const auto* previous = method->implementation().as<OpenURLs>()) {
      runtime::Implementation<OpenURLs> original = *previous;
      runtime::Implementation<OpenURLs> noting = [original](runtime::Object& self, const std::vector<std::string>& batch) {
        LinksArrived(batch);
        original(self, batch);
      };
      auto next = runtime::AnyImplementation::of<OpenURLs>(std::move(noting));
      if (runtime::Method* own = cls.ownMethod(appkit::sel::applicationOpenURLs.name)) {
        own->setImplementation(next);
      } else {
        cls.addMethod(appkit::sel::applicationOpenURLs.name, next);
      }
    }
  }

  auto& app = appkit::NSApplication::shared();
  app.setDelegate(gAppDelegate);
  gBootstrap.reset();

  // AppKit may have passed these points before the delegate existed. Each notification already
  // posted is sent to the delegate directly, but only when the delegate responds to it.
  if (sequence.reached(VeltoLaunchSequence::AppKitWillFinish) &&
      gAppDelegate->responds(appkit::sel::applicationWillFinishLaunching)) {
    gAppDelegate->send(appkit::sel::applicationWillFinishLaunching,
                       appkit::NSNotification{appkit::NSApplicationWillFinishLaunchingNotification, &app, Value()});
  }
  // Links are replayed only after AppKit has finished launching. The replay runs at once if that
  // has happened; otherwise a callback on that stage dispatches it onto the main queue.
  if (sequence.reached(VeltoLaunchSequence::AppKitDidFinish)) {
    if (gAppDelegate->responds(appkit::sel::applicationDidFinishLaunching)) {
      gAppDelegate->send(appkit::sel::applicationDidFinishLaunching,
                         appkit::NSNotification{appkit::NSApplicationDidFinishLaunchingNotification, &app, Value()});
    }
    velto::log::line("[veltocore] ", "app delegate " + gAppDelegate->className() + " launched",
                     velto::log::To::SystemLogAndStderr);
    if (!urls.empty()) ReplayLaunchURLs(urls);
  } else {
    velto::log::line("[veltocore] ", "app delegate " + gAppDelegate->className() + " set before AppKit finished launching",
                     velto::log::To::SystemLogAndStderr);
    if (!urls.empty()) {
      sequence.after(VeltoLaunchSequence::AppKitDidFinish,
                     [urls] { dispatch::Queue::main().async([urls] { ReplayLaunchURLs(urls); }); });
    }
  }
}

void VeltoHostEngineDelegate::engineWillShutDown() { VeltoLaunchSequence::shared().engineShutDown(); }

void VeltoHostEngineDelegate::engineQuitCancelled() {
  logLine("quit cancelled");
  foundation::NotificationCenter::defaultCenter().post("VeltoHostQuitCancelled");
  // The handler runs only when one is set, after the cancellation has been logged and posted.
  if (const auto& handler = VeltoHost::quitCancelledHandler()) handler();
}
