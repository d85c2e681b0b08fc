// What the engine delegate needs of the app windows: popup windows that take permission prompts,
// reserved keys and the full-screen hint for app windows the engine makes. Until window chrome
// exists, no popup window exists and no key is reserved. (Tab ids and held events are the tab
// registry's, host/page_view/tab_registry.h.)
#pragma once

#include <string>

#include "base/value.h"
#include "platform/appkit/responder.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"

namespace velto_host {

bool AskPermissionInPopupWindow(const engine::TabRef& tab, const velto::Value& request);
void DropPopupWindowPermission(const std::string& id);
bool IsReservedKeyEvent(const appkit::EventRef& event);
bool IsReservedBinding(const std::string& key, const std::string& unshiftedKey, uint64_t modifiers);
void ChromeMakesAppWindow(const engine::ProfileRef& profile);

}  // namespace velto_host
