// The workspace: opens URLs and files in other apps, names the default app for a URL scheme, and
// lists the running applications with the frontmost one. It is a run-time object, so
// openURL:configuration:completionHandler: can be replaced. URLs and files go to the desktop's
// handlers through GIO (a URL to the desktop entry the desktop names for its scheme, a file to the
// default app of its type). Tests make it a recording workspace (appkit::testing::resetWorkspace):
// then, and for an app path a test set that is no desktop entry, a URL is only noted for the test
// to read; tests also switch the frontmost app (appkit::testing).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/notification_names.h"
#include "platform/runtime/object.h"

namespace appkit {

// An error handed to a completion: its domain and code.
struct NSError {
  std::string domain;
  long code = 0;
};
using ErrorRef = std::shared_ptr<NSError>;
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr long NSUserCancelledError = 3072;
inline constexpr long NSFileReadNoSuchFileError = 260;

class NSRunningApplication : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  NSRunningApplication(std::string bundleIdentifier, std::string localizedName, long processIdentifier,
                       NSApplicationActivationPolicy policy = NSApplicationActivationPolicy::regular);
  // This application.
  static std::shared_ptr<NSRunningApplication> currentApplication();

  const std::string bundleIdentifier;
  const std::string localizedName;
  const long processIdentifier;
  const NSApplicationActivationPolicy activationPolicy;
  bool isActive() const;
  bool isTerminated = false;
  // Asks for this application to come to the front; for the current application that activates
  // it. Replaceable, so guards can refuse.
  bool activateWithOptions(unsigned long options);
};
using RunningApplicationRef = std::shared_ptr<NSRunningApplication>;

class NSWorkspaceOpenConfiguration : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  NSWorkspaceOpenConfiguration();
  bool activates = true;
  bool promptsUserIfNeeded = true;
};
using OpenConfigurationRef = std::shared_ptr<NSWorkspaceOpenConfiguration>;

namespace sel {
// Opens the URL; the completion runs on a later turn of the main queue with the app that opened
// it, or with an error when nothing takes the URL.
inline constexpr runtime::Selector<void(const std::string&, const OpenConfigurationRef&,
                                        std::function<void(const RunningApplicationRef&, const ErrorRef&)>)>
    openURLWithConfiguration{"openURL:configuration:completionHandler:"};
inline constexpr runtime::Selector<bool(unsigned long)> activateWithOptions{"activateWithOptions:"};
}  // namespace sel

class NSWorkspace : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static NSWorkspace& shared();
  static std::shared_ptr<NSWorkspace> sharedRef();

  void openURL(const std::string& url, const OpenConfigurationRef& configuration,
               std::function<void(const RunningApplicationRef&, const ErrorRef&)> completion) {
    send(sel::openURLWithConfiguration, url, configuration, std::move(completion));
  }
  // The running applications, this one first, and the one in front (this one while it is active).
  std::vector<RunningApplicationRef> runningApplications() const;
  RunningApplicationRef frontmostApplication() const;

  // Opens the URL with its handler; answers false when it has no scheme, no app takes its scheme
  // ("file" always has one) or the handler couldn't be started.
  bool openURL(const std::string& url);
  bool openFile(const std::string& path);
  // The app that opens URLs like this one: a default set here (an app bundle path), else the
  // handler the desktop names for the scheme (the path of its desktop entry), or none.
  std::optional<std::string> URLForApplicationToOpenURL(const std::string& url) const;
  // The desktop's handler of a URL scheme (desktop_handlers.cpp): GIO's default application for
  // "x-scheme-handler/<scheme>", as the desktop's mimeapps.list files name it, unless a test
  // answers for the desktop (testing::setDesktopHandlers).
  static std::optional<std::string> desktopHandler(const std::string& scheme);
  // The name to show for an app path: a desktop entry's display name, else the last path
  // component without ".app".
  static std::string applicationName(const std::string& path);
  // Starts the desktop entry's application with the URL; false when it can't be started.
  static bool launchDesktopEntry(const std::string& path, const std::string& url);
  // Opens the URL with the desktop's default application for it (GIO); false when none starts.
  static bool launchDefault(const std::string& url);
  // The desktop entry of the default application for the file's type, or none.
  static std::optional<std::string> fileHandler(const std::string& path);
  void setDefaultApplication(const std::string& scheme, const std::string& applicationPath);
  // The workspace's own notification centre (screens sleeping, session changes).
  foundation::NotificationCenter& notificationCenter() { return center_; }

  // The URLs a recording workspace noted (tests).
  std::vector<std::string> openedURLs() const;

  // Tests: another application starts, or comes to the front (posting the workspace's activation
  // notification with the application under NSWorkspaceApplicationKey); null brings back this one.
  void launchApplicationForTesting(const RunningApplicationRef& app);
  void activateApplicationForTesting(const RunningApplicationRef& app);

 private:
  friend struct WorkspaceAccess;
  NSWorkspace();
  void defineMethods(runtime::Class& cls);
  mutable std::mutex lock_;
  bool recording_ = false;
  std::vector<RunningApplicationRef> others_;
  RunningApplicationRef frontOther_;
  std::map<std::string, std::string> defaults_;
  std::vector<std::string> opened_;
  foundation::NotificationCenter center_;
};

}  // namespace appkit
