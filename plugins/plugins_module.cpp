/*
 * Builds the definition of the VeltoPlugins module from its native declarations. Official fetch
 * progress reaches the module through an emitter that holds only a weak pointer to it, and that
 * emitter is cleared when the module is destroyed. Functions run on one serial storage queue: the
 * folder, the list, official fetch, cancel and promotion, reading a file of an approved plug-in,
 * and page snapshots. The runtime and program functions are added by the other two methods. The
 * plug-in page view gets its events and props, and finish() seals the declaration, so every
 * implementation is registered before it.
 */
#include "plugins/plugins_module.h"

#include <unistd.h>

#include <map>
#include <variant>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "plugins/official/official_fetch.h"
#include "plugins/runtime/plugin_page_view.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugin_lifecycle.h"
#include "shell/declarations.h"

namespace {

using Object = velto::Value::Object;

}  // namespace

modules::ModuleDefinition PluginsModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::PluginsNative(), d);
  // Only a weak pointer is captured, so the emitter never keeps the module alive. Events that
  // arrive after the module is gone are dropped.
  std::weak_ptr<modules::Module> weakSelf = weak_from_this();
  // The token names this emitter, so onDestroy clears the emitter registered under it and no
  // other.
  uint64_t token =
      plugins::OfficialPluginFetch::shared().setEmitter([weakSelf](const std::string& event, Object payload) {
        if (auto self = weakSelf.lock()) self->sendEvent(event, velto::Value(std::move(payload)));
      });
  d.onDestroy([token] { plugins::OfficialPluginFetch::shared().clearEmitter(token); });
  // A serial queue runs the module's functions one at a time, in order.
  declared.moduleQueue(dispatch::Queue::serial("velto.plugins.storage"));
  implementRuntime(declared, d);
  declared
      .implement("folder",
                 [] {
                   auto folders = plugins::PluginFolders::current();
                   // This is the one function that rejects when there is no data folder. The
                   // others answer with an empty list or an ok:false reply.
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
      .implement("fetchOfficial",
                 [](std::string name, modules::Promise promise) {
                   // The promise resolves once, with the final reply object. Progress in between
                   // travels as events through the emitter.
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
                   // The approval is checked when the folder is opened. The file is read through
                   // that folder's descriptor, which is closed right after.
                   auto opened = folders->approvedFolder(name, folderId, approved);
                   // Starts as an empty refusal, and both branches below always overwrite it.
                   std::variant<std::string, plugins::FolderRefusal> read = plugins::FolderRefusal{};
                   if (auto* folder = std::get_if<plugins::OpenedFolder>(&opened)) {
                     // Reads are capped at the manifest size limit.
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
      // The page a plug-in's page view shows, as PNG at `path`: false without such a page.
      .implement("devSnapshotPage", [](std::string name, std::string path, modules::Promise promise) {
        // Only a page view that is currently live can be snapshotted. Otherwise the promise
        // resolves false at once.
        auto view = plugins::PluginPageView::live().get(name);
        if (!view) {
          promise.resolve(velto::Value(false));
          return;
        }
        // The promise resolves with whether the PNG was written.
        view->snapshot(path, [promise](bool written) { promise.resolve(velto::Value(written)); });
      });
  using View = plugins::PluginPageView;
  d.view<View>([](modules::ViewBuilder<View>& v) {
    v.events({"onLoaded", "onTitleChange", "onNavigationChange", "onMessage"});
    // A missing prop resets to an empty string, false or 0 rather than keeping the earlier value.
    v.prop("plugin", [](View& view, std::optional<std::string> value) { view.setPlugin(value.value_or("")); })
        .prop("url", [](View& view, std::optional<std::string> value) { view.setURL(value.value_or("")); })
        .prop("network", [](View& view, std::optional<bool> value) { view.setNetwork(value.value_or(false)); })
        .prop("folderId", [](View& view, std::optional<std::string> value) { view.setFolderId(value.value_or("")); })
        .prop("approved", [](View& view, std::optional<std::string> value) { view.setApproved(value.value_or("")); })
        .prop("run", [](View& view, std::optional<int64_t> value) { view.setRun(value.value_or(0)); })
        .prop("context", [](View& view, std::optional<std::string> value) { view.setContext(value.value_or("")); })
        .prop("themeCss", [](View& view, std::optional<std::string> value) { view.setThemeCss(value.value_or("")); })
        .onViewDidUpdateProps([](View& view) { view.didUpdateProps(); });
  });
  definePrograms(declared);
  // Called after every implementation is registered, including those added by implementRuntime and
  // definePrograms.
  declared.finish();
  return d;
}
