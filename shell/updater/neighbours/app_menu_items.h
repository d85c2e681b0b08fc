// The least the updater needs of the menus until they are built: the application menu's
// "About <app>" and "Check for Updates…" items, with no key equivalent, whose actions go to the
// updater driver. The menus put these into the application menu they build.
#pragma once

#include <string>

#include "platform/appkit/menu.h"

namespace updater::AppMenuItems {

// Adds the two items to `menu` with the updater driver as their target.
void addTo(const appkit::MenuRef& menu, const std::string& appName);

}  // namespace updater::AppMenuItems
