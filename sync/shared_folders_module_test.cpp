/*
 * Runs SharedFoldersModule inside a UI runtime on virtual time, with a host whose test instance
 * puts the default parent under a scratch folder. Asynchronous functions are called with a promise
 * while the main loop spins until it settles; onChange events are collected as "module event json"
 * lines through the runtime's event sink.
 */
#include "sync/shared_folders_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "base/json.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/ui_runtime.h"
#include "sync/sync_host.h"
#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Value;

class SharedFoldersModuleTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    saved = SyncHost::shared();
    SyncHost host = saved;
    std::string parent = scratch / "Parent";
    // Only the key "sharedFolders" is answered, which makes defaultParent return scratch/Parent
    // and location report the cloud drive as available.
    host.instance = [parent](std::string_view key) {
      return key == "sharedFolders" ? std::optional<std::string>(parent) : std::nullopt;
    };
    SyncHost::install(host);
    runtime.setEventSink([this](const std::string& module, const std::string& event, const Value& body) {
      // events is touched only under this lock, here and in eventCount.
      std::lock_guard g(lock);
      events.push_back(module + " " + event + " " + velto::JSONText(body));
    });
    runtime.start();
    runtime.addListener("VeltoSharedFolders", "onChange");
  }
  void TearDown() override {
    runtime.stop();
    SyncHost::install(saved);
    VirtualTimeTest::TearDown();
  }
  modules::Promise::Settlement call(const std::string& fn, Value::Array args) {
    std::optional<modules::Promise::Settlement> s;
    std::mutex m;
    // The settlement is stored under its own mutex and the main run loop is woken so runUntil
    // checks again at once.
    runtime.callAsync("VeltoSharedFolders", fn, args, modules::Promise([&](modules::Promise::Settlement r) {
                        std::lock_guard g(m);
                        s = std::move(r);
                        foundation::RunLoop::main().wake();
                      }));
    EXPECT_TRUE(loop().runUntil([&] {
      std::lock_guard g(m);
      return s.has_value();
    }, 5000ms));
    // On a time-out the EXPECT above fails and an empty settlement is returned.
    return s.value_or(modules::Promise::Settlement{});
  }
  size_t eventCount() {
    std::lock_guard g(lock);
    return events.size();
  }

  testing::ScratchFolder scratch;
  SyncHost saved;
  modules::UIRuntime runtime{{modules::ModuleClass::of<SharedFoldersModule>("SharedFoldersModule")}};
  std::mutex lock;
  std::vector<std::string> events;
};

TEST_F(SharedFoldersModuleTest, LocationResolveCreateApplyAndReadThroughTheModule) {
  Value location = runtime.callSync("VeltoSharedFolders", "location", {});
  EXPECT_EQ(location["path"], Value(scratch / "Parent"));
  EXPECT_EQ(location["iCloudAvailable"], Value(true));

  // "/" is refused with its own code; a folder that doesn't exist fails with the general one.
  auto refused = call("resolve", {"/"});
  EXPECT_EQ(refused.code, "ERR_SHARED_FOLDER_REFUSED");
  EXPECT_EQ(refused.message, "/ is a system or home folder; pick a folder inside it.");
  auto missing = call("resolve", {scratch / "none"});
  EXPECT_EQ(missing.code, "ERR_SHARED_FOLDER");
  EXPECT_EQ(missing.message, "There\u2019s no folder at " + (scratch / "none") + ".");

  // The "/" in the name is expected to become "-", giving the folder "Trip-Plans".
  auto made = call("create", {scratch / "Parent", nullptr, "Trip/Plans"});
  ASSERT_TRUE(made.resolved) << made.message;
  std::string root = made.value["path"].asString();
  EXPECT_EQ(fs::path(root).filename(), "Trip-Plans");
  // The folder's device and inode, as returned by create, form the identity that the later calls
  // pass.
  Value identity = Value::object({{"device", made.value["device"]}, {"inode", made.value["inode"]}});
  auto applied = call("apply", {root, R"([{"op":"write","path":"a.webloc","text":"<plist/>"}])", identity});
  EXPECT_EQ(velto::JSONText(applied.value), R"({"conflict":[]})");
  // A change whose path climbs out of the root with ".." is rejected.
  auto outside = call("apply", {root, R"([{"op":"write","path":"../a.webloc","text":"x"}])", identity});
  EXPECT_FALSE(outside.resolved);
  EXPECT_EQ(outside.message, "A folder change pointed outside the shared folder.");
  auto read = call("read", {root, identity});
  EXPECT_EQ(read.value["root"]["entries"].asArray()[0]["file"], Value("a.webloc"));
  EXPECT_EQ(call("discard", {root, identity}).value, Value(false));  // it holds a link now
}

TEST_F(SharedFoldersModuleTest, WatchSendsOnChangeUntilTheModuleIsGone) {
  fs::create_directories(scratch.path() / "Watched" / "sub");
  std::string watched = scratch / "Watched";
  runtime.callSync("VeltoSharedFolders", "watch", {Value::array({watched})});
  loop().runUntil([] { return false; }, 200ms);
  testing::writeAll(scratch.path() / "Watched" / "sub" / "x.webloc", "x");
  ASSERT_TRUE(loop().runUntil([&] { return eventCount() > 0; }, 5000ms));
  // The event names the watched root itself, though the write was one folder below it.
  EXPECT_EQ(events[0], "VeltoSharedFolders onChange {\"paths\":[\"" + watched + "\"]}");
  // Stopping the runtime destroys the module, whose onDestroy stops the watcher; a later write
  // must add no event.
  runtime.stop();
  loop().runUntil([] { return false; }, 200ms);
  size_t before = eventCount();
  testing::writeAll(scratch.path() / "Watched" / "y.webloc", "y");
  loop().runUntil([] { return false; }, 300ms);
  EXPECT_EQ(eventCount(), before);
}

}  // namespace
}  // namespace sync_app
