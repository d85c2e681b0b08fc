// VeltoExtensions and VeltoPasswords: a profile's browser extensions (through the engine
// services, on the profile's base profile) and its saved passwords. A new password only ever
// arrives through "save" and "update", never in a call's JSON text, and only "reveal" answers
// with a saved password. The field providers (system password panel, hints, one-time codes)
// go to the WebKit tab with the key when one is live, else to the engine page view.
#include <memory>
#include <utility>

#include "base/json.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "pages/webkit_side.h"
#include "platform/appkit/panels.h"
#include "platform/modules/promise.h"

namespace pages::module_calls {

namespace {

using velto::Value;

constexpr const char* kOptionKeys[] = {"pinned", "incognito", "fileAccess", "userScripts",
                                       "siteAccess", "grantSite", "revokeSite"};

}  // namespace

Calls extensions() {
  return {
      {"list",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::listExtensions(args->profile(), [reply](Value value, std::optional<std::string> error) {
           if (error) return reply.reject("ERR_ENGINE", *error);
           const Value* list = value.isObject() ? value.asObject().find("extensions") : nullptr;
           if (!list || !list->isArray()) return reply.reject("ERR_ENGINE", "Unexpected extension list");
           reply.ok(Value::object({{"extensions", *list}}));
         });
       }},
      {"inspectUnpacked",
       [](const auto& args, const CallReply& reply) {
         auto path = args->template required<std::string>("path");
         Value::Object answer = VeltoServices::inspectUnpacked(path);
         if (const Value* error = answer.find("error"))
           return reply.reject("ERR_ENGINE", error->isString() ? error->asString() : velto::JSONText(*error));
         reply.ok(Value(std::move(answer)));
       }},
      {"install",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::installExtension(args->template required<std::string>("path"), args->profile(),
                                         reply.answering());
       }},
      {"installCrx",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::installCrx(args->template required<std::string>("path"), args->profile(), reply.answering());
       }},
      {"setEnabled",
       [](const auto& args, const CallReply& reply) {
         auto id = args->template required<std::string>("id");
         bool enabled = args->template required<bool>("enabled");
         VeltoServices::setExtension(id, enabled, args->profile(), reply.answering());
       }},
      {"uninstall",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::uninstallExtension(args->template required<std::string>("id"), args->profile(),
                                           reply.answering());
       }},
      {"reload",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::reloadExtension(args->template required<std::string>("id"), args->profile(),
                                        reply.answering());
       }},
      {"configure",
       [](const auto& args, const CallReply& reply) {
         auto id = args->template required<std::string>("id");
         auto options = args->template required<Value::Object>("options");
         Value::Object kept;
         for (const char* key : kOptionKeys)
           if (const Value* v = options.find(key)) kept.set(key, *v);
         if (const Value* index = options.find("pinnedIndex"); index && index->isNumber()) kept.set("pinnedIndex", *index);
         VeltoServices::configureExtension(id, args->profile(), kept, reply.answering());
       }},
      {"chooseFolder",
       [](const auto&, const CallReply& reply) {
         auto panel = appkit::NSOpenPanel::openPanel();
         panel->canChooseFiles = false;
         panel->canChooseDirectories = true;
         panel->allowsMultipleSelection = false;
         panel->prompt = "Select";
         panel->message = "Choose an extension folder (with a manifest.json)";
         panel->beginWithCompletionHandler([panel, reply](long response) {
           std::string url = panel->URLs.empty() ? panel->URL : panel->URLs.front();
           if (response != appkit::NSModalResponseOK || url.empty()) return reply.ok();
           reply.ok(Value(url.rfind("file://", 0) == 0 ? url.substr(7) : url));
         });
       }},
      {"resolveInstallPrompt",
       [](const auto& args, const CallReply& reply) {
         auto requestId = args->template required<std::string>("requestId");
         bool accepted = args->template required<bool>("accepted");
         VeltoHost::resolveExtensionInstallPrompt(requestId, accepted);
         reply.ok();
       }},
      {"actionState",
       [](const auto& args, const CallReply& reply) {
         auto tabId = args->template required<std::string>("tabId");
         auto ids = args->template required<std::vector<std::string>>("ids");
         reply.ok(Value(VeltoHost::actionStates(tabId, ids)));
       }},
      {"sidePanelUrl",
       [](const auto& args, const CallReply& reply) {
         auto tabId = args->template required<std::string>("tabId");
         auto extensionId = args->template required<std::string>("extensionId");
         auto url = VeltoHost::sidePanelURL(tabId, extensionId);
         reply.ok(url ? Value(*url) : Value());
       }},
      {"watchActions", EngineCall::passing("vc_extensions_watch_actions")},
      {"syncState", EngineCall::passing("vc_extensions_sync_state")},
      {"syncApply", EngineCall::passing("vc_extensions_sync_apply")},
      {"loadHealth", EngineCall::passing("vc_extensions_load_health")},
  };
}

void extendExtensions(modules::ModuleDefinition& definition) {
  definition.onCreate([] { VeltoHost::replayInstallPrompts(); });
  // A module instance is made before its UI listens to anything, and an event nobody listens to
  // is dropped: the prompts sent on create never reach a UI. So they go again once the instance's
  // UI first listens.
  auto replayed = std::make_shared<bool>(false);
  definition.onStartObserving("extensions", [replayed] {
    if (std::exchange(*replayed, true)) return;
    VeltoHost::replayInstallPrompts();
  });
}

Calls passwords() {
  auto key = [](const CallArgs& args) {
    auto origin = args.required<std::string>("origin");
    auto username = args.required<std::string>("username");
    return std::pair{origin, username};
  };
  return {
      {"list",
       [](const auto& args, const CallReply& reply) { VeltoServices::listPasswords(args->profile(), reply.answering()); }},
      {"unlock",
       [](const auto& args, const CallReply& reply) { VeltoServices::unlockPasswords(args->profile(), reply.answering()); }},
      {"reveal",
       [key](const auto& args, const CallReply& reply) {
         auto [origin, username] = key(*args);
         VeltoServices::password(args->profile(), origin, username, reply.answering());
       }},
      {"remove",
       [key](const auto& args, const CallReply& reply) {
         auto [origin, username] = key(*args);
         VeltoServices::deletePassword(args->profile(), origin, username, reply.answering());
       }},
      {"neverSaveOrigins",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::neverSaveOrigins(args->profile(), reply.answering());
       }},
      {"allowSaving",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::allowSaving(args->profile(), args->template required<std::string>("origin"), reply.answering());
       }},
      {"export",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::exportPasswords(args->profile(), "", reply.answering());
       }},
      {"autofillEnabled",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::profileToggles(args->profile(), {}, [reply](Value value, std::optional<std::string> error) {
           if (error) return reply.reject("ERR_ENGINE", *error);
           const Value* on = value.isObject() ? value.asObject().find("passwords") : nullptr;
           if (!on || !on->isBool()) return reply.reject("ERR_ENGINE", "no password setting");
           reply.ok(*on);
         });
       }},
      {"setAutofillEnabled",
       [](const auto& args, const CallReply& reply) {
         bool enabled = args->template required<bool>("enabled");
         VeltoServices::profileToggles(args->profile(), Value::Object{{"passwords", enabled}},
                                       [reply](Value, std::optional<std::string> error) {
                                         if (error) return reply.reject("ERR_ENGINE", *error);
                                         reply.ok();
                                       });
       }},
      {"setFieldProviders",
       [](const auto& args, const CallReply& reply) {
         double generation = args->template required<double>("generation");
         auto session = args->template required<std::string>("session");
         auto profiles = args->template required<std::vector<Value::Object>>("profiles");
         bool applied = VeltoWebView::setFieldProviders(Value(arrayOf(std::move(profiles))), generation, session);
         if (applied)
           if (auto side = WebKitSide::installed()) side->pushFieldProviders();
         reply.ok(Value::Object{{"applied", applied}});
       }},
      {"showSystemPanel",
       [](const auto& args, const CallReply& reply) {
         auto tab = args->template required<std::string>("tab");
         double generation = args->template optional<double>("generation").value_or(-1);
         auto answer = [reply](Value result) { reply.ok(result); };
         auto side = WebKitSide::installed();
         if (side && side->showSystemPanel(tab, generation, answer)) return;
         if (!VeltoWebView::showSystemPanelForTab(tab, generation, answer))
           reply.ok(Value::Object{{"shown", false}, {"reason", "noTab"}});
       }},
      {"showPanelHint",
       [](const auto& args, const CallReply& reply) {
         auto tab = args->template required<std::string>("tab");
         auto label = args->template required<std::string>("label");
         auto side = args->template required<std::string>("side");
         std::optional<bool> shown;
         if (auto webKit = WebKitSide::installed()) shown = webKit->showFieldProviderHint(tab, label, side);
         if (!shown) shown = VeltoWebView::showFieldProviderHint(Value(label), Value(side), tab);
         reply.ok(Value::Object{{"shown", *shown}});
       }},
      {"systemPanelAvailable",
       [](const auto&, const CallReply& reply) { reply.ok(VeltoWebView::systemPanelAvailability()); }},
      {"otpauthHandler",
       [](const auto&, const CallReply& reply) {
         auto app = VeltoWebView::otpauthHandlerName();
         reply.ok(Value::Object{{"app", app ? Value(*app) : Value()}});
       }},
      {"setUpVerificationCode",
       [](const auto& args, const CallReply& reply) {
         auto tab = args->template required<std::string>("tab");
         auto token = args->template required<std::string>("token");
         double generation = args->template optional<double>("generation").value_or(-1);
         auto answer = [reply](Value result) { reply.ok(result); };
         auto side = WebKitSide::installed();
         if (side && side->setUpVerificationCode(tab, token, generation, answer)) return;
         if (!VeltoWebView::setUpVerificationCode(token, tab, generation, answer))
           reply.ok(Value::Object{{"opened", false}, {"reason", "noTab"}});
       }},
  };
}

void extendPasswords(modules::ModuleDefinition& definition) {
  auto settle = [](modules::Promise promise) {
    return [promise = std::move(promise)](Value value, std::optional<std::string> error) {
      if (error) {
        promise.reject("ERR_ENGINE", *error);
        return;
      }
      CallReply(promise).ok(value);
    };
  };
  definition.asyncFunction("save", dispatch::Queue::main(),
                           [settle](std::string profile, std::string origin, std::string username, std::string password,
                                    modules::Promise promise) {
                             VeltoServices::savePassword(profile, origin, username, password, settle(std::move(promise)));
                           });
  definition.asyncFunction("update", dispatch::Queue::main(),
                           [settle](std::string profile, std::string origin, std::string username,
                                    std::optional<std::string> newUsername, std::optional<std::string> newPassword,
                                    modules::Promise promise) {
                             VeltoServices::updatePassword(profile, origin, username, newUsername, newPassword,
                                                           settle(std::move(promise)));
                           });
}

}  // namespace pages::module_calls
