// The native module "VeltoSharedFolders": where new shared folders go, reading a folder's tree,
// applying the UI's changes, checking, making and taking back a folder, and the watch that
// sends "onChange" with the roots that changed. Asynchronous functions run one at a time on the
// serial queue "velto.shared-folders"; the function table is plain data (name, queue, member).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"
#include "platform/modules/promise.h"
#include "sync/shared_folder_watcher.h"

namespace sync_app {

class SharedFoldersModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;

  static dispatch::Queue work();
  static std::string defaultParent();

  velto::Value location();
  velto::Value read(std::string path, std::optional<velto::Value::Object> identity);
  velto::Value apply(std::string path, std::string changes, std::optional<velto::Value::Object> identity);
  void resolve(std::string path, modules::Promise promise);
  bool discard(std::string path, velto::Value::Object identity);
  velto::Value create(std::string parent, std::optional<velto::Value::Object> parentIdentity, std::string name);
  void watch(std::vector<std::string> paths);

 private:
  std::shared_ptr<SharedFolderWatcher> watcher_;
};

}  // namespace sync_app
