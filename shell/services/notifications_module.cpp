/*
 * Exposes the desktop notification service to the UI as a module whose methods come from the
 * shared declaration list. Each method either hands its promise to the shared NotificationHub or
 * calls the platform notification center directly. The module's ModuleLifetime ties the hub's
 * install and the "onNotificationResponse" channel to the module's own creation and destruction,
 * so definition() must be used before created() can run.
 */
#include "shell/services/notifications_module.h"

#include "platform/notifications/notification_center.h"
#include "shell/declarations.h"
#include "shell/module_lifetime.h"
#include "shell/services/notification_hub.h"
#include "shell/shell_events.h"

using velto::Value;

NotificationsModule::NotificationsModule() : lifetime_(ModuleLifetime::make()) {}

NotificationsModule::~NotificationsModule() = default;

void NotificationsModule::created() {
  // Only the module's address goes into the callback given to begin, so that callback holds no
  // ownership of the module.
  const modules::Module* self = this;
  lifetime_->begin(*this, [self] { ShellEvents::retire(self); });
  // The hub is installed on the main thread, whichever thread runs created().
  lifetime_->onMain([] { NotificationHub::shared().install(); });
}

modules::ModuleDefinition NotificationsModule::definition() {
  modules::ModuleDefinition d;
  // DeclaredDefinition fills d from the declarations; every name passed to implement below must
  // match a declared method.
  shell::DeclaredDefinition declared(shell::declarations::NotificationsNative(), d);
  d.onCreate([this] { created(); });
  d.onDestroy([this] {
    // The lifetime ends before the module is detached from ShellEvents.
    lifetime_->end();
    ShellEvents::detach(this, nullptr);
  });
  d.onStartObserving("onNotificationResponse", [this] {
    // shared_from_this requires the module to already be owned by a shared_ptr when the UI starts
    // observing.
    ShellEvents::attach(ShellEvents::Channel::notificationResponse, shared_from_this(), lifetime_);
  });
  declared
      .implement("notificationPermission",
                 [](modules::Promise promise) {
                   NotificationHub::shared().permission([promise](std::string word) { promise.resolve(Value(word)); });
                 })
      .implement("requestNotificationPermission",
                 [](modules::Promise promise) {
                   NotificationHub::shared().requestPermission([promise](bool granted) { promise.resolve(Value(granted)); });
                 })
      .implement("postNotification",
                 [](shell::NotificationOptions options, modules::Promise promise) {
                   NotificationHub::shared().post(options, [promise](services::NotificationPostResult result) {
                     promise.resolve(Value(result.payload()));
                   });
                 })
      .implement("removeNotifications",
                 [](std::vector<std::string> ids) {
                   // The same ids are removed from both the delivered and the pending lists, so a
                   // request that has not been shown yet is dropped as well.
                   auto& center = notifications::UNUserNotificationCenter::current();
                   center.removeDeliveredNotifications(ids);
                   center.removePendingNotificationRequests(ids);
                 })
      .implement("openNotificationSettings", [] {});
  // finish runs only after every implement call above has been chained.
  declared.finish();
  return d;
}
