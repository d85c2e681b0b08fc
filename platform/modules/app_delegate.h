// The framework's application delegate base and its subscribers. The program's application
// delegate derives from it (next to the platform's delegate interface), keeps the subscribers the
// modules provider names, and tells them of launch, termination and continued user activities.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules/modules_provider.h"

namespace jshost {
class ReactNativeFactory;
}

namespace modules {

// A user activity handed over from another device, as far as subscribers see it.
struct UserActivity {
  std::string activityType;
  std::string webpageURL;  // empty when it carries none
};
using RestorationHandler = std::function<void()>;

class AppDelegateSubscriber {
 public:
  virtual ~AppDelegateSubscriber();
  virtual void applicationDidFinishLaunching() {}
  virtual void applicationWillTerminate() {}
  virtual bool applicationWillContinueUserActivity(const std::string& /*activityType*/) { return false; }
  virtual bool applicationContinueUserActivity(const UserActivity& /*activity*/,
                                               const RestorationHandler& /*restorationHandler*/) {
    return false;
  }
};

class AppDelegate {
 public:
  // Makes one of each subscriber class of the provider, in order.
  explicit AppDelegate(const ModulesProvider& provider);
  virtual ~AppDelegate();

  const std::vector<std::shared_ptr<AppDelegateSubscriber>>& subscribers() const { return subscribers_; }

  // Tell every subscriber, in order.
  void subscribersDidFinishLaunching();
  void subscribersWillTerminate();
  // True when any subscriber answers true (all are asked).
  bool subscribersWillContinueUserActivity(const std::string& activityType);
  bool subscribersContinueUserActivity(const UserActivity& activity, const RestorationHandler& handler);

  // The UI framework's factory the delegate started, once it has one.
  std::shared_ptr<jshost::ReactNativeFactory> factory;

 private:
  std::vector<std::shared_ptr<AppDelegateSubscriber>> subscribers_;
};

}  // namespace modules
