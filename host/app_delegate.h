// The application's real delegate, made once the page engine has started: at did-finish
// launching it builds the host of the JavaScript UI (the UI framework's factory on the module
// list, the window and root-view makers, the fatal-error record) and for the rest of the process
// answers AppKit's application-level questions by forwarding them to the shell. At termination
// it ends the process at once, after writing what is still waiting to be written.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/jshost/react_native_factory.h"
#include "platform/modules/app_delegate.h"
#include "platform/runtime/object.h"

// Says where the UI bundle is: "main.jsbundle" in the app's resources.
class ReactNativeDelegate : public jshost::ReactNativeFactoryDelegate {
 public:
  std::optional<std::string> bundleURL() override;
};

// The application's questions about Handoff and scripting, as AppKit sends them to its delegate.
namespace app_delegate_sel {
inline constexpr runtime::Selector<bool(const std::string&)> willContinueUserActivity{
    "application:willContinueUserActivityWithType:"};
inline constexpr runtime::Selector<bool(const modules::UserActivity&, const modules::RestorationHandler&)>
    continueUserActivity{"application:continueUserActivity:restorationHandler:"};
inline constexpr runtime::Selector<bool(const std::string&)> delegateHandlesKey{"application:delegateHandlesKey:"};
}  // namespace app_delegate_sel

class AppDelegate : public runtime::Object, public modules::AppDelegate {
 public:
  static runtime::Class& runtimeClass();
  AppDelegate();

  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  bool applicationWillContinueUserActivity(const std::string& activityType);
  bool applicationContinueUserActivity(const modules::UserActivity& activity, const modules::RestorationHandler& handler);
  bool delegateHandlesKey(const std::string& key) const;

  std::shared_ptr<ReactNativeDelegate> reactNativeDelegate;
  std::shared_ptr<jshost::ReactNativeFactory> reactNativeFactory;
};

namespace velto_host {

// Writes what the process still keeps for later writing (settings above all) and every output
// stream, then ends the process at once with `status`: no exit handler or static destructor runs.
[[noreturn]] void FlushAndExit(int status);

}  // namespace velto_host
