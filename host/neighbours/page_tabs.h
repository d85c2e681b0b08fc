// What the engine delegate needs of the page views and app windows: the UI's tab id of an engine
// tab (the transfer key of the page view the tab registry has for it), events held for tabs no
// view shows yet, popup windows that take permission prompts, reserved keys and the full-screen
// hint for app windows the engine makes. Until window chrome exists, no popup window exists and
// no key is reserved.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/responder.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"

namespace velto_host {

// The transfer key of the view that shows the tab; none for a null tab, a tab no view shows or
// an empty key.
std::optional<std::string> AppTabIdOf(const engine::TabRef& tab);
// AppTabIdOf as the "tabId" value of events: the null value when there is none.
velto::Value AppTabIdValue(const engine::TabRef& tab);
// Appends (name, payload) to the events held for the tab until a view adopts it.
void HoldUntilHosted(const engine::TabRef& tab, const std::string& name, const velto::Value& payload);
// Once the tab has an app tab id, sends its held events in order, each with that "tabId", and
// forgets them. Called when a view attaches the tab.
void ReleaseHeldEvents(const engine::TabRef& tab);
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
