// The least the shell needs of menus until they are built: the Dock menu (none).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/value.h"
#include "platform/appkit/application.h"

namespace MainMenu {
appkit::MenuRef dockMenu();
}
