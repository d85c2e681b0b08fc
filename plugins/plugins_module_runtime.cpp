// The module's running side: starts, stops and lines of plug-in runs through the plug-in host,
// removal after the runs ended, plug-in fetches, storage, the official plug-in summary and the
// reveals.
#include <unistd.h>

#include "base/log.h"
#include "platform/foundation/dispatch.h"
#include "plugins/fetch/plugin_host_fetch.h"
#include "plugins/plugins_module.h"
#include "plugins/runtime/plugin_host.h"
#include "plugins/runtime/plugin_page_view.h"
#include "plugins/runtime/plugin_storage.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugins_host.h"
#include "plugins/store/program_registry.h"
#include "shell/declarations.h"

namespace {

using Object = velto::Value::Object;

// Implements the running side of the module: starting, stopping and messaging plug-in runs through
// the shared PluginHost, removal, plug-in fetches, storage, the pin summary and the reveals. The
// module attaches itself as the host's event receiver with a weak pointer and detaches itself on
// destroy. startSpec checks the UI's start dictionary before anything reaches the host. Storage
// calls open the plug-in's data folder, use its descriptor and close it again. Reveals run on the
// main queue.
const char* const kBadStart =
    "start needs name, run (or runtime js and entry), memoryMB, network, folderId, approved, page and launch";

// The UI's start dictionary as the description of a run, or nothing when any rule fails.
std::optional<plugins::PluginProcess::Spec> startSpec(const Object& d) {
  plugins::PluginProcess::Spec spec;
  const velto::Value* name = d.find("name");
  // The name must be a string that passes the plug-in name rules.
  if (!name || !name->isString() || !plugins::isPluginName(name->asString())) return std::nullopt;
  spec.name = name->asString();
  // `run` is optional, but if it is present, any part that is not a string refuses the whole
  // request.
  if (const velto::Value* run = d.find("run"); run && run->isArray()) {
    for (const velto::Value& part : run->asArray()) {
      if (!part.isString()) return std::nullopt;
      spec.run.push_back(part.asString());
    }
  }
  const velto::Value* memory = d.find("memoryMB");
  // memoryMB must be an integer above zero: 0 or -1 is refused.
  if (!memory || !memory->isInt() || memory->asInt() <= 0) return std::nullopt;
  spec.memoryMB = memory->asInt();
  const velto::Value* runtime = d.find("runtime");
  // A missing or non-string runtime means "process".
  spec.runtime = runtime && runtime->isString() ? runtime->asString() : "process";
  if (const velto::Value* entry = d.find("entry"); entry && entry->isString()) spec.entry = entry->asString();
  // "js" needs a non-empty entry and "process" needs a run list. For example, {runtime:"js",
  // entry:""} is refused, and so is any other runtime.
  if (spec.runtime == "js") {
    if (!spec.entry || spec.entry->empty()) return std::nullopt;
  } else if (spec.runtime == "process") {
    if (spec.run.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const velto::Value* network = d.find("network");
  const velto::Value* folderId = d.find("folderId");
  const velto::Value* approved = d.find("approved");
  const velto::Value* page = d.find("page");
  const velto::Value* launch = d.find("launch");
  // All five fields are required with exact types. launch must be an integer.
  if (!network || !network->isBool() || !folderId || !folderId->isString() || !approved || !approved->isString() ||
      !page || !page->isBool() || !launch || !launch->isInt())
    return std::nullopt;
  spec.network = network->asBool();
  spec.folderId = folderId->asString();
  spec.approved = approved->asString();
  spec.hasPage = page->asBool();
  spec.launch = launch->asInt();
  return spec;
}

}  // namespace

void PluginsModule::implementRuntime(shell::DeclaredDefinition& declared, modules::ModuleDefinition& d) {
  std::weak_ptr<modules::Module> weakSelf = weak_from_this();
  // The module's address is the key the host attaches it under, and the same key detaches it.
  const void* owner = this;
  // The module is the host's one event receiver while it lives.
  plugins::PluginHost::shared().attach(owner, [weakSelf](const std::string& event, Object payload) {
    if (auto self = weakSelf.lock()) self->sendEvent(event, velto::Value(std::move(payload)));
  });
  d.onDestroy([owner] { plugins::PluginHost::shared().detach(owner); });
  declared
      .implement("start",
                 [](Object request, modules::Promise promise) {
                   auto spec = startSpec(request);
                   if (!spec) {
                     // Any failed rule gives this single message, which lists all the required
                     // fields.
                     promise.reject("ERR_BAD_ARGS", kBadStart);
                     return;
                   }
                   plugins::PluginHost::shared().start(
                       std::move(*spec), [promise](Object answer) { promise.resolve(velto::Value(std::move(answer))); });
                 })
      .implement("stop",
                 [](std::string name, int64_t run, int64_t graceMs, modules::Promise promise) {
                   // Resolves with an empty value once the host reports the stop done.
                   plugins::PluginHost::shared().stop(name, run, graceMs, [promise] { promise.resolve(velto::Value()); });
                 })
      .implement("reply", [](std::string name, int64_t run, std::string line) {
        // reply, event and call send one line to a given run and return nothing.
        plugins::PluginHost::shared().reply(name, run, line);
      })
      .implement("event", [](std::string name, int64_t run, std::string line) {
        plugins::PluginHost::shared().event(name, run, line);
      })
      .implement("call", [](std::string name, int64_t run, std::string line) {
        plugins::PluginHost::shared().call(name, run, line);
      })
      .implement("remove",
                 [](std::string name, bool official, std::optional<std::string> folderId, modules::Promise promise) {
                   plugins::PluginHost::shared().remove(
                       name, official, folderId, [name, official, promise](std::optional<std::string> outcome) {
                         // A present outcome is the refusal reason.
                         if (outcome) {
                           promise.resolve(velto::Value(Object{{"ok", false}, {"reason", *outcome}}));
                           return;
                         }
                         // An official plug-in resolves at once. A user's plug-in first has its
                         // page data removed on the main queue, and resolves only when that is
                         // done.
                         if (official) {
                           promise.resolve(velto::Value(Object{{"ok", true}}));
                           return;
                         }
                         // A plug-in of the user's takes its pages' data with it.
                         dispatch::Queue::main().async([name, promise] {
                           plugins::PluginPageView::removeData(
                               name, [promise] { promise.resolve(velto::Value(Object{{"ok", true}})); });
                         });
                       });
                 })
      // A plug-in's request the UI chose to serve; every failure travels in the reply.
      .implement("hostFetch",
                 [](Object request, modules::Promise promise) {
                   // The reply always resolves the promise, and failures are described inside it.
                   plugins::PluginHostFetch::run(request,
                                                 [promise](Object reply) { promise.resolve(velto::Value(std::move(reply))); });
                 })
      .implement("storageRead",
                 [](std::string name) -> Object {
                   auto folders = plugins::PluginFolders::current();
                   auto data = folders ? folders->dataFolder(name) : std::nullopt;
                   // Without a data folder the reply carries status "error".
                   if (!data) return {{"status", "error"}, {"reason", "its data folder couldn't be opened"}};
                   plugins::PluginStorageRead read = plugins::PluginStorage::read(data->fd);
                   ::close(data->fd);
                   if (read.kind == plugins::PluginStorageRead::Kind::error)
                     velto::log::line("[plugins] ", name + "'s storage wasn't read: " + read.value);
                   return read.reply();
                 })
      .implement("storageWrite",
                 [](std::string name, std::string text) -> Object {
                   auto folders = plugins::PluginFolders::current();
                   auto data = folders ? folders->dataFolder(name) : std::nullopt;
                   if (!data) return {{"ok", false}, {"reason", "its data folder couldn't be made"}};
                   // A present result is a refusal, and its reason is passed back to the UI.
                   auto refused = plugins::PluginStorage::write(data->fd, text);
                   ::close(data->fd);
                   if (refused) return {{"ok", false}, {"reason", refused->reason}};
                   return {{"ok", true}};
                 })
      .implement("officialPlugins",
                 []() -> std::optional<std::vector<Object>> {
                   auto pin = plugins::PluginFolders::officialPin();
                   // Without a pin list the UI gets null, not an empty list.
                   if (!pin) return std::nullopt;
                   std::vector<Object> rows;
                   for (const auto& entry : pin->entries)
                     rows.push_back(Object{{"name", entry.name},
                                           {"version", entry.version},
                                           {"folderId", "official-" + entry.sha256}});
                   return rows;
                 })
      .implement("revealLog",
                 [](std::string name) {
                   dispatch::Queue::main().async([name] {
                     auto folders = plugins::PluginFolders::current();
                     auto data = folders ? folders->dataFolder(name) : std::nullopt;
                     if (!data) return;
                     ::close(data->fd);
                     auto host = plugins::PluginsHost::current();
                     if (host.reveal) host.reveal(data->path + "/plugin.log");
                   });
                 })
      .implement("revealFolder", [] {
        dispatch::Queue::main().async([] {
          auto folders = plugins::PluginFolders::current();
          if (!folders) return;
          auto host = plugins::PluginsHost::current();
          if (!host.reveal) return;
          // The plug-ins folder is revealed when it exists. Otherwise the config folder is
          // revealed.
          if (::access(folders->pluginsLexical.c_str(), F_OK) == 0)
            host.reveal(folders->pluginsLexical);
          else
            host.reveal(folders->config);
        });
      });
}
