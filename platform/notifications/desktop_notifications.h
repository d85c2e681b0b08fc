// The desktop's notification service (org.freedesktop.Notifications on the session bus) through
// GIO: shows and closes notifications and hears their "ActionInvoked" and "NotificationClosed"
// signals, taken only from the connection that showed that notification. Calls block, so the
// centre makes them on its own queue; signals arrive on a GLib thread of their own. Without a
// session bus or a service every call fails with the bus's error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/notifications/notification_center.h"

namespace notifications {

class DesktopNotifications {
 public:
  struct Message {
    std::string appName;
    uint32_t replaces = 0;
    std::string summary, body;
    std::vector<std::pair<std::string, std::string>> actions;  // key, label
    bool suppressSound = false;
    std::string imagePath;  // a file URI, or empty
  };
  struct Shown {
    uint32_t id = 0;
    std::string sender;  // the unique bus name of the service that took it
  };
  // A signal of the service: an action invoked (action set) or a notification closed (reason set:
  // 1 expired, 2 dismissed by the user, 3 closed by a call, 4 other).
  struct Event {
    std::string sender;
    uint32_t id = 0;
    std::optional<std::string> action;
    uint32_t reason = 0;
  };

  static DesktopNotifications& shared();

  std::variant<Shown, NotificationError> notify(const Message& message);
  void close(uint32_t id);
  // Whether a service answers GetServerInformation now.
  bool reachable();
  // One handler for every event, called on the signal thread.
  void onEvent(std::function<void(const Event&)> handler);

 private:
  DesktopNotifications() = default;
};

}  // namespace notifications
