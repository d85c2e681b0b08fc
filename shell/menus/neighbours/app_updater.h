// What the app menu needs of the updater until it lands: an object that takes the About and Check
// for Updates actions (here it does nothing with them).
#pragma once

#include "platform/runtime/object.h"

namespace MenusUpdater {
runtime::Id updaterTarget();
}
