#include "plugins/plugins_module.h"

#include <unistd.h>

#include <map>
#include <variant>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "plugins/official/official_fetch.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugin_lifecycle.h"
#include "shell/declarations.h"

namespace {

using Object = velto::Value::Object;

[[noreturn]] void unavailable(const char* what) {
  throw modules::Exception("ERR_UNAVAILABLE", std::string(what) + " isn't available in this build of Velto yet");
}

// The host's queue: every start, stop and removal of a plug-in goes through its operation queue.
struct PluginHostQueue {
  dispatch::Queue queue = dispatch::Queue::serial("velto.plugins");
  std::shared_ptr<plugins::PluginLifecycle> lifecycle = plugins::PluginLifecycle::make();
  static PluginHostQueue& shared() {
    static PluginHostQueue* q = new PluginHostQueue();
    return *q;
  }
};

}  // namespace

modules::ModuleDefinition PluginsModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::PluginsNative(), d);
  std::weak_ptr<modules::Module> weakSelf = weak_from_this();
  uint64_t token =
      plugins::OfficialPluginFetch::shared().setEmitter([weakSelf](const std::string& event, Object payload) {
        if (auto self = weakSelf.lock()) self->sendEvent(event, velto::Value(std::move(payload)));
      });
  d.onDestroy([token] { plugins::OfficialPluginFetch::shared().clearEmitter(token); });
  declared.moduleQueue(dispatch::Queue::serial("velto.plugins.storage"));
  declared
      .implement("folder",
                 [] {
                   auto folders = plugins::PluginFolders::current();
                   if (!folders) throw modules::Exception("ERR_NO_DATA_FOLDER", "Velto has no data folder.");
                   return folders->pluginsLexical;
                 })
      .implement("list",
                 [] {
                   std::vector<Object> rows;
                   if (auto folders = plugins::PluginFolders::current())
                     for (velto::Value& row : folders->list()) rows.push_back(row.asObject());
                   return rows;
                 })
      .implement("remove",
                 [](std::string name, bool official, std::optional<std::string> folderId, modules::Promise promise) {
                   auto& host = PluginHostQueue::shared();
                   host.queue.async([&host, name, official, folderId, promise] {
                     host.lifecycle->enqueue(
                         name, plugins::PluginLifecycle::Kind::remove, nullptr,
                         [name, official, folderId, promise](plugins::PluginLifecycle::Done finish) {
                           // No run of a plug-in is kept yet, so nothing needs stopping first.
                           std::optional<std::string> outcome;
                           if (auto folders = plugins::PluginFolders::current())
                             outcome = folders->remove(name, official, folderId);
                           else
                             outcome = "Velto has no data folder.";
                           dispatch::Queue::main().async([promise, outcome] {
                             promise.resolve(outcome ? velto::Value(*outcome) : velto::Value());
                           });
                           finish();
                         });
                   });
                 })
      .implement("fetchOfficial",
                 [](std::string name, modules::Promise promise) {
                   plugins::OfficialPluginFetch::shared().fetch(
                       name, [promise](Object reply) { promise.resolve(velto::Value(std::move(reply))); });
                 })
      .implement("cancelOfficialFetch", [](std::string name) { plugins::OfficialPluginFetch::shared().cancel(name); })
      .implement("promoteOfficial",
                 [](std::string name, std::string folderId, std::string approved) {
                   return plugins::OfficialPluginFetch::promote(name, folderId, approved);
                 })
      // A file of an approved plug-in for the UI: only while the approval still holds.
      .implement("readPluginFile",
                 [](std::string name, std::string folderId, std::string approved, std::string path) {
                   Object reply;
                   auto folders = plugins::PluginFolders::current();
                   if (!folders) {
                     reply.set("ok", velto::Value(false));
                     reply.set("reason", velto::Value("Velto has no data folder"));
                     return reply;
                   }
                   auto opened = folders->approvedFolder(name, folderId, approved);
                   std::variant<std::string, plugins::FolderRefusal> read = plugins::FolderRefusal{};
                   if (auto* folder = std::get_if<plugins::OpenedFolder>(&opened)) {
                     read = plugins::PluginFiles::readText(path, *folder, plugins::PluginFiles::kManifestLimit);
                     ::close(folder->fd);
                   } else {
                     read = std::get<plugins::FolderRefusal>(opened);
                   }
                   if (auto* text = std::get_if<std::string>(&read)) {
                     reply.set("ok", velto::Value(true));
                     reply.set("text", velto::Value(*text));
                   } else {
                     reply.set("ok", velto::Value(false));
                     reply.set("reason", velto::Value(std::get<plugins::FolderRefusal>(read).reason));
                   }
                   return reply;
                 })
      // Not built yet: running plug-ins, their pages and fetches.
      .implement("start", [](Object, modules::Promise) { unavailable("Running a plugin"); })
      .implement("stop", [](std::string, int64_t, int64_t, modules::Promise) { unavailable("Stopping a plugin"); })
      .implement("reply", [](std::string, int64_t, std::string) { unavailable("Replying to a plugin"); })
      .implement("event", [](std::string, int64_t, std::string) { unavailable("Sending a plugin an event"); })
      .implement("call", [](std::string, int64_t, std::string) { unavailable("Calling a plugin"); })
      .implement("officialPlugins",
                 []() -> std::optional<std::vector<Object>> { unavailable("The official plugin summary"); })
      .implement("hostFetch", [](Object, modules::Promise) { unavailable("Plugin fetches"); })
      .implement("storageRead", [](std::string) -> Object { unavailable("Plugin storage"); })
      .implement("storageWrite", [](std::string, std::string) -> Object { unavailable("Plugin storage"); })
      .implement("revealLog", [](std::string) { unavailable("Revealing a plugin's log"); })
      .implement("revealFolder", [] { unavailable("Revealing the plugins folder"); })
      .implement("devSnapshotPage", [](std::string, std::string, modules::Promise) { unavailable("Plugin pages"); });
  definePrograms(declared);
  declared.finish();
  return d;
}
