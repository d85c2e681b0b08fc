// What the engine delegate needs of the page views and app windows: the UI's tab id of an engine
// tab, events held for tabs no view shows yet, popup windows that take permission prompts,
// reserved keys and the full-screen hint for app windows the engine makes. Until page views and
// window chrome exist, no view shows any tab, no popup window exists and no key is reserved.
#pragma once

#include <string>

#include "base/value.h"
#include "platform/appkit/responder.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"

namespace velto_host {

// The transfer key of the view that shows the tab, or the null value.
velto::Value AppTabIdValue(const engine::TabRef& tab);
// Appends (name, payload) to the events held for the tab until a view adopts it.
void HoldUntilHosted(const engine::TabRef& tab, const std::string& name, const velto::Value& payload);
// Drops every held event with this name whose payload "id" equals `id`.
void DropHeldEvent(const std::string& name, const std::string& id);
// The held events of a tab, oldest first (for tests).
velto::Value::Array HeldEvents(const engine::TabRef& tab);

bool AskPermissionInPopupWindow(const engine::TabRef& tab, const velto::Value& request);
void DropPopupWindowPermission(const std::string& id);
bool IsReservedKeyEvent(const appkit::EventRef& event);
bool IsReservedBinding(const std::string& key, const std::string& unshiftedKey, uint64_t modifiers);
void ChromeMakesAppWindow(const engine::ProfileRef& profile);

}  // namespace velto_host
