/*
 * Creates one subscriber per class the provider lists and passes each application event to them in
 * that order.
 */
#include "platform/modules/app_delegate.h"

namespace modules {

AppDelegateSubscriber::~AppDelegateSubscriber() = default;

AppDelegate::AppDelegate(const ModulesProvider& provider) {
  for (const auto& cls : provider.getAppDelegateSubscribers()) subscribers_.push_back(cls.make());
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::subscribersDidFinishLaunching() {
  for (const auto& s : subscribers_) s->applicationDidFinishLaunching();
}

void AppDelegate::subscribersWillTerminate() {
  for (const auto& s : subscribers_) s->applicationWillTerminate();
}

bool AppDelegate::subscribersWillContinueUserActivity(const std::string& activityType) {
  bool any = false;
  // The call comes before ||, so every subscriber is asked even after one has answered true.
  for (const auto& s : subscribers_) any = s->applicationWillContinueUserActivity(activityType) || any;
  return any;
}

bool AppDelegate::subscribersContinueUserActivity(const UserActivity& activity, const RestorationHandler& handler) {
  bool any = false;
  for (const auto& s : subscribers_) any = s->applicationContinueUserActivity(activity, handler) || any;
  return any;
}

}  // namespace modules
