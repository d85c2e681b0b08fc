/*
 * Tracks, per Riredo window id, the other regular app to activate when that window closes. The
 * singleton notes workspace activations to remember the last other app and when this process was
 * last activated, and it drops every pending return when this app resigns active. opened records a
 * return. closing consumes it, either moving it to a replacement window or activating the app. The
 * openURL replacement from watchAppLinks forgets the key window's return once a non-web link
 * launches an app.
 */
#include "shell/windows/riredo_handoff.h"

#include <mutex>
#include <set>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/launch_config.h"
#include "platform/appkit/application.h"
#include "platform/foundation/dispatch.h"
#include "platform/runtime/replace_method.h"
#include "shell/shell_events.h"
#include "shell/windows/window_manager.h"

namespace {

// Raw pointer created lazily by shared() and deleted only by resetForTesting; the observer
// closures capture this same object.
RiredoVeltoHandoff*& instance() {
  static RiredoVeltoHandoff* handoff = nullptr;
  return handoff;
}

const std::set<std::string>& ignoredSchemes() {
  // Links with these schemes, or with no scheme, go straight to the original openURL and never
  // touch a return.
  static const std::set<std::string> schemes{"http", "https", "file", "x-apple.systempreferences"};
  return schemes;
}

appkit::RunningApplicationRef runningWithBundle(const std::string& bundleId) {
  for (const auto& app : appkit::NSWorkspace::shared().runningApplications())
    if (app->bundleIdentifier == bundleId) return app;
  return nullptr;
}

void sendApp(velto::Value::Object event) { ShellEvents::send(ShellEvents::Channel::app, event); }

void appLinkLaunched(const std::optional<std::string>& id) {
  if (id && instance()) instance()->forget(*id);
  sendApp({{"type", velto::Value("appLinkOpened")}, {"windowId", id ? velto::Value(*id) : velto::Value()}});
}

}  // namespace

std::optional<std::string> keyRiredoVelto() {
  if (!dispatch::isMainThread()) return std::nullopt;
  auto& manager = WindowManager::shared();
  if (manager.keyWindowKind() != WindowKind::small) return std::nullopt;
  auto& app = appkit::NSApplication::shared();
  // The key window is tried before the main window; the first one the manager has a record for
  // gives the id.
  for (const auto& w : {app.keyWindow(), app.mainWindow()})
    if (auto r = manager.recordOf(w.get())) return r->id;
  return std::nullopt;
}

RiredoVeltoHandoff& RiredoVeltoHandoff::shared() {
  if (!instance()) instance() = new RiredoVeltoHandoff();
  return *instance();
}

void RiredoVeltoHandoff::resetForTesting() {
  if (!instance()) return;
  appkit::NSWorkspace::shared().notificationCenter().removeObserver(instance()->activateObserver_);
  foundation::NotificationCenter::defaultCenter().removeObserver(instance()->resignObserver_);
  delete instance();
  instance() = nullptr;
}

RiredoVeltoHandoff::RiredoVeltoHandoff() {
  note(appkit::NSWorkspace::shared().frontmostApplication());
  activateObserver_ = appkit::NSWorkspace::shared().notificationCenter().addObserver(
      appkit::NSWorkspaceDidActivateApplicationNotification, nullptr, [this](const foundation::Notification& n) {
        note(std::dynamic_pointer_cast<appkit::NSRunningApplication>(
            appkit::notificationObject(n, appkit::NSWorkspaceApplicationKey)));
      });
  resignObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSApplicationDidResignActiveNotification, nullptr, [this](const foundation::Notification&) { userLeftVelto(); });
}

bool RiredoVeltoHandoff::isOther(const appkit::RunningApplicationRef& app) {
  // An app counts only if it runs as a different process with a regular activation policy, so this
  // app and non-regular apps never become returns.
  return app && app->processIdentifier != appkit::NSRunningApplication::currentApplication()->processIdentifier &&
         app->activationPolicy == appkit::NSApplicationActivationPolicy::regular;
}

void RiredoVeltoHandoff::note(const appkit::RunningApplicationRef& app) {
  if (!app) return;
  // This process's own activation stamps activatedAt_; another regular app replaces lastOtherApp_;
  // anything else is ignored.
  if (app->processIdentifier == appkit::NSRunningApplication::currentApplication()->processIdentifier) {
    activatedAt_ = foundation::Clock::now();
  } else if (isOther(app)) {
    lastOtherApp_ = app;
  }
}

void RiredoVeltoHandoff::userLeftVelto() {
  // Leaving the app drops every return at once and reports how many, e.g. three tracked windows
  // send count 3.
  if (returnApps_.empty()) return;
  int64_t count = static_cast<int64_t>(returnApps_.size());
  returnApps_.clear();
  sendApp({{"type", velto::Value("riredoVeltoReturnDropped")}, {"count", velto::Value(count)}});
}

std::optional<std::string> RiredoVeltoHandoff::appForLink(const std::optional<std::string>& sentBy) {
  if (sentBy) {
    // A named sender wins only if it runs as another regular app; otherwise the frontmost app is
    // tried.
    if (auto app = runningWithBundle(*sentBy); isOther(app)) return sentBy;
  }
  auto front = appkit::NSWorkspace::shared().frontmostApplication();
  if (isOther(front)) {
    // A frontmost other app without a bundle id gives none, with no fallback to the remembered
    // app.
    if (front->bundleIdentifier.empty()) return std::nullopt;
    return front->bundleIdentifier;
  }
  // When this app is frontmost, the app used before it counts only if activation was under 3
  // seconds ago. Activated 1 s after leaving app A, this answers A's bundle id; at 4 s it answers
  // none.
  if (activatedAt_ && foundation::Clock::now() - *activatedAt_ < std::chrono::seconds(3) && lastOtherApp_ &&
      !lastOtherApp_->bundleIdentifier.empty())
    return lastOtherApp_->bundleIdentifier;
  return std::nullopt;
}

void RiredoVeltoHandoff::opened(const std::string& id, const std::optional<std::string>& linkFrom) {
  // A linkFrom bundle that isn't running falls back to the frontmost app.
  appkit::RunningApplicationRef candidate = linkFrom ? runningWithBundle(*linkFrom) : nullptr;
  if (!candidate) candidate = appkit::NSWorkspace::shared().frontmostApplication();
  if (isOther(candidate)) {
    returnApps_[id] = candidate;
  } else {
    // Erasing here clears a stale return left under a reused id.
    returnApps_.erase(id);
  }
}

void RiredoVeltoHandoff::closing(const std::string& id, const std::optional<std::string>& replacedBy, bool keyWindow) {
  auto found = returnApps_.find(id);
  if (found == returnApps_.end()) return;
  appkit::RunningApplicationRef app = found->second;
  returnApps_.erase(found);
  // A replacement window inherits the return and nothing is activated; a replacedBy equal to id
  // falls through as a plain close.
  if (replacedBy && *replacedBy != id) {
    returnApps_[*replacedBy] = app;
    return;
  }
  // Activation happens only when the key window closes while this app is active and the return app
  // still runs.
  if (!keyWindow || !appkit::NSApplication::shared().isActive() || app->isTerminated) return;
  // Background mode reports the return as done without activating the app.
  if (VeltoLaunchConfig::shared().background()) {
    velto::log::line("", "[riredoVelto] closing returns to " + app->bundleIdentifier + " (background mode, not activated)");
    sendApp({{"type", velto::Value("riredoVeltoReturnedToApp")}});
    return;
  }
  if (app->activateWithOptions(0)) sendApp({{"type", velto::Value("riredoVeltoReturnedToApp")}});
}

void RiredoVeltoHandoff::watchAppLinks() {
  static std::once_flag once;
  // The method replacement is installed at most once per process, however often this is called.
  std::call_once(once, [] {
    using Completion = std::function<void(const appkit::RunningApplicationRef&, const appkit::ErrorRef&)>;
    using Open = void(const std::string&, const appkit::OpenConfigurationRef&, Completion);
    velto_runtime::ReplaceMethod(
        &appkit::NSWorkspace::runtimeClass(), appkit::sel::openURLWithConfiguration,
        [](runtime::Implementation<Open> previous) -> runtime::Implementation<Open> {
          return [previous](runtime::Object& workspace, const std::string& url, const appkit::OpenConfigurationRef& config,
                            Completion completion) {
            std::string scheme = velto::url::scheme(url, velto::url::SchemeRule::loose).value_or("");
            if (scheme.empty() || ignoredSchemes().count(scheme)) return previous(workspace, url, config, std::move(completion));
            // The key Riredo window is read before the open starts, and its id travels with the
            // completion.
            std::optional<std::string> key = keyRiredoVelto();
            if (VeltoLaunchConfig::shared().background()) {
              velto::log::line("", "[riredoVelto] app link " + scheme + ": (background mode, not opened)");
              // In background mode nothing opens: on the main queue the return is forgotten, and
              // the caller's completion gets a user-cancelled error with no app.
              dispatch::Queue::main().async([key, completion] {
                appLinkLaunched(key);
                if (completion)
                  completion(nullptr, std::make_shared<appkit::NSError>(
                                          appkit::NSError{appkit::NSCocoaErrorDomain, appkit::NSUserCancelledError}));
              });
              return;
            }
            previous(workspace, url, config,
                     [key, completion](const appkit::RunningApplicationRef& app, const appkit::ErrorRef& error) {
                       // Only a launch without error forgets the return; the caller's completion
                       // is always forwarded with the original app and error.
                       if (!error) dispatch::Queue::main().async([key] { appLinkLaunched(key); });
                       if (completion) completion(app, error);
                     });
          };
        });
  });
}
