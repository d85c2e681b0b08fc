// VeltoExtensions: a profile's browser extensions, through the engine services, on the
// profile's base profile.
#include <memory>
#include <utility>

#include "base/json.h"
#include "base/strings.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "platform/appkit/panels.h"

namespace pages::module_calls {

namespace {

using velto::Value;

// These are the only option keys configure passes on, apart from a numeric pinnedIndex. Their
// values are copied whatever their type, and any other key in options is dropped.
constexpr const char* kOptionKeys[] = {"pinned", "incognito", "fileAccess", "userScripts",
                                       "siteAccess", "grantSite", "revokeSite"};

}  // namespace

// Each entry pairs a call name with a handler that takes the arguments and a reply. Some answer at
// once, others from a callback given to VeltoServices or to the panel. The last four entries are
// built by EngineCall::passing with the named engine function.
Calls extensions() {
  return {
      {"list",
       [](const auto& args, const CallReply& reply) {
         // A service error is rejected with ERR_ENGINE and its text. So is a value that is not an
         // object holding an "extensions" array. Otherwise only that array is replied:
         // {"extensions":[…],"x":1} becomes {"extensions":[…]}.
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
         // Unlike list, this answers synchronously. An "error" key of any type makes it a
         // rejection, and a non-string error is sent as its JSON text.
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
         // options must be an object. For example, {"pinned":true,"pinnedIndex":"3","color":1}
         // keeps only {"pinned":true}, because the index is a string and color is no option key.
         auto options = args->template required<Value::Object>("options");
         Value::Object kept;
         for (const char* key : kOptionKeys)
           if (const Value* v = options.find(key)) kept.set(key, *v);
         if (const Value* index = options.find("pinnedIndex"); index && index->isNumber()) kept.set("pinnedIndex", *index);
         VeltoServices::configureExtension(id, args->profile(), kept, reply.answering());
       }},
      {"chooseFolder",
       [](const auto&, const CallReply& reply) {
         // Only one folder can be chosen, never a file.
         auto panel = appkit::NSOpenPanel::openPanel();
         panel->canChooseFiles = false;
         panel->canChooseDirectories = true;
         panel->allowsMultipleSelection = false;
         panel->prompt = "Select";
         panel->message = "Choose an extension folder (with a manifest.json)";
         // The handler captures the panel so its URLs can still be read when it completes.
         panel->beginWithCompletionHandler([panel, reply](long response) {
           std::string url = panel->URLs.empty() ? panel->URL : panel->URLs.front();
           // A cancel or an empty URL replies ok with no value. Otherwise the reply is the file
           // path of the URL, or the URL itself when fileURLPath gives none.
           if (response != appkit::NSModalResponseOK || url.empty()) return reply.ok();
           reply.ok(Value(velto::strings::fileURLPath(url).value_or(url)));
         });
       }},
      {"resolveInstallPrompt",
       [](const auto& args, const CallReply& reply) {
         auto requestId = args->template required<std::string>("requestId");
         bool accepted = args->template required<bool>("accepted");
         // The reply is ok as soon as the host has been told, with no result from the prompt.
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
         // No side panel URL replies ok with an empty value.
         reply.ok(url ? Value(*url) : Value());
       }},
      {"watchActions", EngineCall::passing("vc_extensions_watch_actions")},
      {"syncState", EngineCall::passing("vc_extensions_sync_state")},
      {"syncApply", EngineCall::passing("vc_extensions_sync_apply")},
      {"loadHealth", EngineCall::passing("vc_extensions_load_health")},
  };
}

void extendExtensions(modules::ModuleDefinition& definition) {
  // Pending install prompts are replayed when the module is created, and again on the first start
  // of observing.
  definition.onCreate([] { VeltoHost::replayInstallPrompts(); });
  // A module instance is made before its UI listens to anything, and an event nobody listens to
  // is dropped: the prompts sent on create never reach a UI. So they go again once the instance's
  // UI first listens.
  auto replayed = std::make_shared<bool>(false);
  definition.onStartObserving("extensions", [replayed] {
    // std::exchange sets the flag and returns its old value, so only the first start of observing
    // replays and later ones return early. Every copy of this handler from one definition shares
    // the flag.
    if (std::exchange(*replayed, true)) return;
    VeltoHost::replayInstallPrompts();
  });
}

}  // namespace pages::module_calls
