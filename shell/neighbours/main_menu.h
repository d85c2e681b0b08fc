// The least the shell needs of the main menu until it is built: the Dock menu (none).
#pragma once

#include "platform/appkit/application.h"

namespace MainMenu {
appkit::MenuRef dockMenu();
}
