/*
 * Nothing here shows notifications, so every action is refused.
 */
#include "webkit/neighbours/webkit_notifications.h"

namespace WebKitNotifications {

bool act(const std::string&, const std::string&) { return false; }

}  // namespace WebKitNotifications
