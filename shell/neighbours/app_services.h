// The least the shell needs of app services and of menus until they are built: the notification
// hub (keeps no answers, so has none to deliver) and the Dock menu (none).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/value.h"
#include "platform/appkit/application.h"

namespace NotificationHub {
void flushPending();
}

namespace MainMenu {
appkit::MenuRef dockMenu();
}
