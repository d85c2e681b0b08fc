/*
 * Dock menu stub that always returns a null menu.
 */
#include "shell/neighbours/app_services.h"

namespace MainMenu {
appkit::MenuRef dockMenu() { return nullptr; }
}  // namespace MainMenu
