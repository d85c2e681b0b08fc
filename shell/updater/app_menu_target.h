// The object the application menu's "About" and "Check for Updates…" items target: it answers
// showAbout: and checkForUpdates: by handing them to the updater driver.
#pragma once

#include "platform/runtime/object.h"

namespace updater {

runtime::Id appMenuTarget();

}  // namespace updater
