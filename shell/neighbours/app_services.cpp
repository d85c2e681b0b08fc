#include "shell/neighbours/app_services.h"

namespace NotificationHub {
void flushPending() {}
}  // namespace NotificationHub

namespace MainMenu {
appkit::MenuRef dockMenu() { return nullptr; }
}  // namespace MainMenu
