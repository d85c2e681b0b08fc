// What the host facade needs of the tab lifecycle: the engine tab of an app tab id, found among
// the registered page views by their transfer key.
#pragma once

#include <string>

#include "platform/engine/tab.h"

namespace velto_host {

// The engine tab hosted by the live page view with this transfer key, or null.
engine::TabRef TabWithAppTabId(const std::string& appTabId);

}  // namespace velto_host
