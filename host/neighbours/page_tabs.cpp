/*
 * Answers the engine delegate with fixed values: no popup window shows a permission prompt, no key
 * or binding is reserved, and the drop and app-window calls do nothing.
 */
#include "host/neighbours/page_tabs.h"

namespace velto_host {

bool AskPermissionInPopupWindow(const engine::TabRef&, const velto::Value&) { return false; }
void DropPopupWindowPermission(const std::string&) {}
bool IsReservedKeyEvent(const appkit::EventRef&) { return false; }
bool IsReservedBinding(const std::string&, const std::string&, uint64_t) { return false; }
void ChromeMakesAppWindow(const engine::ProfileRef&) {}

}  // namespace velto_host
