/*
 * Binds the declared ConfigNative functions to ConfigFolder and the shared ConfigWatcher: readFile
 * checks the name before joining it onto the folder, watch arms the watcher and forwards its
 * changes as "onChange" events, and writeSchemas maps both failure types to one module error.
 * Destroying the module stops the process-wide watcher.
 */
#include "shell/services/config_module.h"

#include <map>

#include "base/files.h"
#include "shell/declarations.h"
#include "shell/services/config_folder.h"
#include "shell/services/config_watcher.h"
#include "shell/services/document_store.h"

using services::ConfigFolder::WriteError;

modules::ModuleDefinition ConfigModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::ConfigNative(), d);
  d.onDestroy([] { services::ConfigWatcher::shared().stop(); });
  // Weak, so the callback the watcher keeps does not hold a destroyed module alive.
  std::weak_ptr<modules::Module> weakSelf = weak_from_this();
  declared
      .implement("readFile",
                 [](std::string name) {
                   // A refused name never reaches the file system and gets no stamp.
                   if (!services::ConfigFolder::isReadableName(name)) {
                     velto::Value::Object refused;
                     refused.set("status", velto::Value("unreadable"));
                     return refused;
                   }
                   std::string path = velto::files::joinPath(services::ConfigFolder::directory(), name);
                   // Only hooks.json is read with a stamp.
                   return services::ConfigFolder::readRegularFile(path, name == "hooks.json");
                 })
      .implement("watch",
                 [weakSelf](std::vector<std::string> names, modules::Promise promise) {
                   // A module already gone resolves at once without arming the watcher.
                   if (weakSelf.expired()) {
                     promise.resolve();
                     return;
                   }
                   // The promise resolves only after the watcher's queue has rebuilt its watches,
                   // so an edit made after that is seen.
                   services::ConfigWatcher::shared().watch(
                       std::move(names), [promise] { promise.resolve(); },
                       [weakSelf] {
                         if (auto self = weakSelf.lock()) self->sendEvent("onChange", velto::Value::object());
                       });
                 })
      .implement("writeSchemas", [](std::map<std::string, std::string> schemas) {
        try {
          return services::ConfigFolder::writeSchemas(schemas);
        } catch (const WriteError& e) {
          throw modules::Exception("ERR_WRITE_SCHEMAS", e.what());
        } catch (const services::DocumentFolderError& e) {
          // Both failures share the ERR_WRITE_SCHEMAS code; only the message differs.
          throw modules::Exception("ERR_WRITE_SCHEMAS", e.error.description);
        }
      });
  declared.finish();
  return d;
}
