/*
 * Dock menu stub that always returns a null menu.
 */
#include "shell/neighbours/main_menu.h"

namespace MainMenu {
appkit::MenuRef dockMenu() { return nullptr; }
}  // namespace MainMenu
