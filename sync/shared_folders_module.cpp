/*
 * Registers the VeltoSharedFolders module from a table of rows, each pairing a function name with
 * where it runs and the member it calls. Calls go to SharedFolderDirectory for folder work and
 * turn its failures into module errors. The watch function forwards to a SharedFolderWatcher made
 * in onCreate and stopped in onDestroy, whose batches go out as onChange events.
 */
#include "sync/shared_folders_module.h"

#include "base/files.h"
#include "sync/shared_folder_directory.h"
#include "sync/sync_folder.h"
#include "sync/sync_host.h"

namespace sync_app {

namespace {

// Whether a function answers on the calling thread or is queued on the serial work queue.
enum class Runs { sync, work };

struct Row {
  const char* name;
  Runs runs;
  std::function<void(modules::ModuleDefinition&, const char*, Runs, SharedFoldersModule*)> declare;
};

template <typename R, typename... A>
std::function<void(modules::ModuleDefinition&, const char*, Runs, SharedFoldersModule*)> member(
    R (SharedFoldersModule::*m)(A...)) {
  // Only a weak pointer to the module is captured, so a queued call that runs after a reload
  // throws kUnexpected instead of reaching a destroyed module.
  return [m](modules::ModuleDefinition& d, const char* name, Runs runs, SharedFoldersModule* self) {
    // The module may be gone (a reload) by the time a queued call runs.
    std::weak_ptr<modules::Module> weak = self->weak_from_this();
    auto call = [weak, m](A... a) -> R {
      auto held = std::static_pointer_cast<SharedFoldersModule>(weak.lock());
      if (!held) throw modules::Exception(modules::kUnexpected, "The module has gone.");
      return (held.get()->*m)(std::move(a)...);
    };
    // A member whose argument tuple passes endsWithPromise is always declared asynchronous on the
    // work queue, whatever its row says; otherwise the row's Runs chooses.
    if constexpr (modules::detail::endsWithPromise<std::tuple<std::decay_t<A>...>>()) {
      d.asyncFunction(name, SharedFoldersModule::work(), call);
    } else {
      if (runs == Runs::sync) d.function(name, call);
      else d.asyncFunction(name, SharedFoldersModule::work(), call);
    }
  };
}

const std::vector<Row>& functionTable() {
  static const std::vector<Row> rows = {
      {"location", Runs::sync, member(&SharedFoldersModule::location)},
      {"read", Runs::work, member(&SharedFoldersModule::read)},
      {"apply", Runs::work, member(&SharedFoldersModule::apply)},
      {"resolve", Runs::work, member(&SharedFoldersModule::resolve)},
      {"discard", Runs::work, member(&SharedFoldersModule::discard)},
      {"create", Runs::work, member(&SharedFoldersModule::create)},
      {"watch", Runs::sync, member(&SharedFoldersModule::watch)},
  };
  return rows;
}

// A test instance names its parent folder through the instance value "sharedFolders", which wins
// over every other choice.
std::optional<std::string> testParent() { return SyncHost::shared().instanceValue("sharedFolders"); }

}  // namespace

dispatch::Queue SharedFoldersModule::work() {
  static dispatch::Queue q = dispatch::Queue::serial("velto.shared-folders");
  return q;
}

std::string SharedFoldersModule::defaultParent() {
  // Order of choice: the test parent, then "Velto Shared" in the instance data folder, then "Velto
  // Shared" in the cloud drive folder, whether or not that folder exists.
  if (auto t = testParent()) return *t;
  if (auto data = SyncHost::shared().data()) return velto::files::joinPath(*data, "Velto Shared");
  return velto::files::joinPath(SyncFolder::cloudDrive(), "Velto Shared");
}

modules::ModuleDefinition SharedFoldersModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoSharedFolders").events({"onChange"});
  d.onCreate([this] {
    std::weak_ptr<Module> weak = weak_from_this();
    // The callback holds the module weakly and drops batches once it is gone; each batch becomes
    // one onChange event with the roots under "paths".
    watcher_ = SharedFolderWatcher::make([weak](std::vector<std::string> paths) {
      auto module = weak.lock();
      if (!module) return;
      velto::Value::Array list;
      for (auto& p : paths) list.push_back(p);
      module->sendEvent("onChange", velto::Value::object({{"paths", velto::Value::array(std::move(list))}}));
    });
  });
  for (const Row& row : functionTable()) row.declare(d, row.name, row.runs, this);
  d.onDestroy([this] {
    if (watcher_) watcher_->stop();
  });
  return d;
}

velto::Value SharedFoldersModule::location() {
  // A test instance always reports the cloud drive as available, whatever the machine has.
  return velto::Value::object({{"path", defaultParent()},
                               {"iCloudAvailable", testParent() ? true : SyncFolder::cloudDriveAvailable()},
                               {"iCloudPath", SyncFolder::cloudDrive()}});
}

velto::Value SharedFoldersModule::read(std::string path, std::optional<velto::Value::Object> identity) {
  return SharedFolderDirectory(path, identity, SharedFolderDirectory::sharedCoordination()).read();
}

velto::Value SharedFoldersModule::apply(std::string path, std::string changes,
                                        std::optional<velto::Value::Object> identity) {
  // Any std::exception from the directory becomes ERR_SHARED_FOLDER with its message; read and
  // discard let their exceptions through unchanged.
  try {
    return SharedFolderDirectory(path, identity, SharedFolderDirectory::sharedCoordination()).apply(changes);
  } catch (const std::exception& e) {
    throw modules::Exception("ERR_SHARED_FOLDER", e.what());
  }
}

void SharedFoldersModule::resolve(std::string path, modules::Promise promise) {
  try {
    promise.resolve(SharedFolderDirectory::resolve(path));
  } catch (const SharedFolderDirectory::Refused& refused) {
    promise.reject("ERR_SHARED_FOLDER_REFUSED", refused.message);
  } catch (const std::exception& e) {
    promise.reject("ERR_SHARED_FOLDER", e.what());
  }
}

bool SharedFoldersModule::discard(std::string path, velto::Value::Object identity) {
  return SharedFolderDirectory::discard(path, identity);
}

velto::Value SharedFoldersModule::create(std::string parent, std::optional<velto::Value::Object> parentIdentity,
                                         std::string name) {
  try {
    return SharedFolderDirectory::create(parent, parentIdentity, name);
  } catch (const std::exception& e) {
    throw modules::Exception("ERR_SHARED_FOLDER", e.what());
  }
}

void SharedFoldersModule::watch(std::vector<std::string> paths) {
  // Before onCreate has made the watcher, a watch call does nothing.
  if (watcher_) watcher_->watch(std::move(paths));
}

}  // namespace sync_app
