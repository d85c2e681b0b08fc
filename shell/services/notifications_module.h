// The module the UI knows as "VeltoNotifications": posts system notifications through the
// notification hub, reads and asks for the permission, removes notifications it posted, and hears
// their clicks and dismissals as "onNotificationResponse" (the hub holds them while no UI listens).
// The desktop's notification service has no settings page of its own, so
// openNotificationSettings opens nothing.
#pragma once

#include <memory>

#include "platform/modules/module.h"

class ModuleLifetime;

class NotificationsModule : public modules::Module {
 public:
  NotificationsModule();
  ~NotificationsModule() override;
  modules::ModuleDefinition definition() override;

 private:
  void created();
  std::shared_ptr<ModuleLifetime> lifetime_;
};
