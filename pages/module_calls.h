// The calls of each page engine module with calls of its own, by domain, and the extra parts
// of module definitions (create hooks, functions beside "call"). page_modules.cpp builds the
// tables from these; each list is in the module's table order.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pages/call_table.h"
#include "platform/modules/module.h"
#include "platform/modules/module_definition.h"

namespace pages::module_calls {

using Calls = std::vector<std::pair<std::string, CallTable::Handler>>;

// A call on one app tab: the engine function with the call's arguments, "tabId" replaced by the
// engine tab id of that app tab under "tab".
CallTable::Handler onEngineTab(std::string function);
// A call whose body reads the arguments (and may refuse them) and does its work; it answers null.
CallTable::Handler answeringNull(std::function<void(const CallArgs&)> body);
// The objects of a list argument as one list value.
velto::Value::Array arrayOf(std::vector<velto::Value::Object> objects);

Calls engine();
Calls profiles();
Calls permissions();
Calls sites();
Calls extensions();
Calls passwords();
Calls downloads();
Calls autofill();
Calls media();
Calls search();
Calls favicons();
Calls history();
Calls tabs();
// The VeltoTabs calls kept only in test instances.
const std::set<std::string>& tabsTestOnly();
Calls bookmarks();
Calls contentBlocker();
Calls webView();
Calls windows();
Calls webKit();
// The VeltoWebKit calls kept only in test instances.
const std::set<std::string>& webKitTestOnly();

// VeltoEngine on create: engine events reach the UI and the system-state probe runs; its
// synchronous "inputIdleSeconds".
void extendEngine(modules::ModuleDefinition& definition);
// VeltoTabs: on create the strip mirror starts and the page views get a runner onto the UI's
// JavaScript thread (held through the module, weakly); the synchronous tab-switch functions and
// "discardOffered"; on destroy the reveals made ahead of a switch end.
void extendTabs(modules::ModuleDefinition& definition, const std::weak_ptr<modules::Module>& module);
// VeltoWebView: the engine page view ChromiumTabView, mounted by the module's name.
void extendWebView(modules::ModuleDefinition& definition);
// VeltoWebKit: the WebKit page view WebKitTabView, mounted by the module's name.
void extendWebKit(modules::ModuleDefinition& definition);
// VeltoDownloads on create: the engine's download events are watched (once per process).
void extendDownloads(modules::ModuleDefinition& definition);
// VeltoAutofill: "saveCard", which takes the card number as an argument of its own.
void extendAutofill(modules::ModuleDefinition& definition);
// VeltoExtensions on create: the install prompts nobody answered are sent again.
void extendExtensions(modules::ModuleDefinition& definition);
// VeltoPasswords: "save" and "update", which take the new password as an argument of its own so
// that it never travels inside a call's JSON text.
void extendPasswords(modules::ModuleDefinition& definition);

}  // namespace pages::module_calls
