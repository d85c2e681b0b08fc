/*
 * Tests the shared ConfigWatcher against real files under the fixture's `root` and `config`
 * folders. `computeTargets` and `isRelevant` are checked directly, with no watch running. The
 * other tests arm a live watch and pump the fixture loop until the change callback has raised
 * `changes`. Every live test goes through `arm`, which waits for the ready callback before
 * touching any file. TearDown queues a stop and then waits on a watch placed behind it, so the
 * stop has been handled before the fixture is taken down.
 */
#include "shell/services/config_watcher.h"

#include <gmock/gmock.h>

#include <atomic>

#include "shell/services/services_test_support.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using services::ConfigWatcher;
namespace fs = std::filesystem;

class ConfigWatcherTest : public services::testing::ServicesTest {
 protected:
  void TearDown() override {
    std::atomic<bool> stopped{false};
    ConfigWatcher::shared().stop();
    // The stop is queued before this watch, whose names are none and whose callback is none.
    ConfigWatcher::shared().watch({}, [&] { stopped = true; }, nullptr);
    // The result is ignored, so teardown carries on once ten seconds pass even if the ready
    // callback never ran.
    loop().runUntil([&] { return stopped.load(); }, std::chrono::seconds(10));
    // Stops the throwaway watch that was armed only to learn that the earlier stop had run.
    ConfigWatcher::shared().stop();
    ServicesTest::TearDown();
  }
  // Replaces any current watch with one for `names`, adding one to `changes` per notification. The
  // test fails if the ready callback hasn't run within ten seconds.
  void arm(std::vector<std::string> names) {
    bool armed = false;
    ConfigWatcher::shared().watch(std::move(names), [&] { armed = true; }, [this] { ++changes; });
    ASSERT_TRUE(loop().runUntil([&] { return armed; }, std::chrono::seconds(10)));
  }
  // Waits for the count of notifications to pass `seen`.
  bool notifiedAfter(int seen) {
    // Comparing with a snapshot instead of an exact count lets one file operation notify any
    // number of times above zero. Returns false on a ten-second timeout.
    return loop().runUntil([&] { return changes > seen; }, std::chrono::seconds(10));
  }
  // Count of change notifications from the watch installed by `arm`.
  int changes = 0;
};

// Both links point outside `config`. The file link is expected among the exact targets at its real
// path, and the plugin link as a prefix and as a streamed folder. `themes/a.json` doesn't exist,
// and the expectations show its parent `config/themes` among the exact targets.
TEST_F(ConfigWatcherTest, TargetsFollowLinksOfFilesAndPluginFolders) {
  fs::create_directories(config + "/plugins/inside");
  fs::create_directories(root + "/elsewhere/plugin");
  put(root + "/real/config.json", "{}");
  fs::create_symlink(root + "/real/config.json", config + "/config.json");
  fs::create_symlink(root + "/elsewhere/plugin", config + "/plugins/linked");
  auto t = ConfigWatcher::computeTargets(config, {"config.json", "themes/a.json"});
  ASSERT_TRUE(t.folder);
  EXPECT_EQ(*t.folder, config);
  EXPECT_THAT(t.exact, Contains(root + "/real/config.json"));
  EXPECT_THAT(t.exact, Contains(config + "/themes"));
  // The trailing slash makes the prefix match only paths inside the linked folder, not a sibling
  // whose name merely starts the same.
  EXPECT_THAT(t.prefixes, Contains(root + "/elsewhere/plugin/"));
  // Nested folders are left to the folder above them; the links' real places are streamed.
  EXPECT_THAT(t.streamed, ElementsAre(config, root + "/elsewhere/plugin", root + "/real"));
  EXPECT_EQ(t.topology, root);

  auto absent = ConfigWatcher::computeTargets(root + "/no/such/config", {"config.json"});
  // An absent folder gives no folder target and nothing streamed, yet still a topology target,
  // which is what lets its later creation be noticed.
  EXPECT_FALSE(absent.folder);
  EXPECT_TRUE(absent.streamed.empty());
  EXPECT_EQ(absent.topology, root);
}

// `isRelevant` takes the targets before and after a batch, the batch's paths, and whether the
// topology folder itself changed.
TEST_F(ConfigWatcherTest, RelevanceOfABatch) {
  fs::create_directories(config + "/plugins");
  auto t = ConfigWatcher::computeTargets(config, {"config.json"});
  // `gone` carries only a topology, standing for the state before the config folder existed.
  ConfigWatcher::Targets gone;
  gone.topology = t.topology;
  struct Case {
    std::vector<std::string> paths;
    bool rootChanged;
    const ConfigWatcher::Targets* before;
    bool relevant;
  } cases[] = {
      {{config + "/config.json"}, false, &t, true},
      {{config + "/hooks.json"}, false, &t, false},  // not asked for
      {{config + "/plugins/x/index.js"}, false, &t, true},
      {{config + "/pluginsX"}, false, &t, false},
      {{}, true, &t, true},
      {{}, false, &gone, true},  // the folder appeared
  };
  // The first path, or "(none)", labels a failing case.
  for (const auto& c : cases)
    EXPECT_EQ(ConfigWatcher::isRelevant(*c.before, t, c.paths, c.rootChanged), c.relevant)
        << (c.paths.empty() ? "(none)" : c.paths[0]);
}

// The second write is counted against a fresh snapshot, so the watch must keep reporting after its
// first notification.
TEST_F(ConfigWatcherTest, WritesToAnAskedForFileNotify) {
  fs::create_directories(config);
  arm({"config.json", "themes/../hooks.json"});
  put(config + "/config.json", "{\"a\":1}");
  ASSERT_TRUE(notifiedAfter(0));
  int seen = changes;
  put(config + "/config.json", "{\"a\":2}");
  EXPECT_TRUE(notifiedAfter(seen));
}

// With no names asked for, four events each notify: creating the config folder, adding a plugin
// folder, writing inside that plugin, and renaming the whole folder away.
TEST_F(ConfigWatcherTest, FolderAppearingMovingAndPluginChangesNotifyWithNoNames) {
  arm({});
  fs::create_directories(config);
  ASSERT_TRUE(notifiedAfter(0));
  int seen = changes;
  fs::create_directories(config + "/plugins/p");
  ASSERT_TRUE(notifiedAfter(seen));
  seen = changes;
  put(config + "/plugins/p/index.js", "x");
  ASSERT_TRUE(notifiedAfter(seen));
  seen = changes;
  fs::rename(config, root + "/moved");
  EXPECT_TRUE(notifiedAfter(seen));
}

// Writes land at the links' real places, not under `config`, so only the followed targets can see
// them.
TEST_F(ConfigWatcherTest, WritesWhereLinksLeadNotify) {
  fs::create_directories(config + "/plugins");
  fs::create_directories(root + "/outside/plugin");
  put(root + "/real/config.json", "{}");
  fs::create_symlink(root + "/real/config.json", config + "/config.json");
  fs::create_symlink(root + "/outside/plugin", config + "/plugins/linked");
  arm({"config.json"});
  put(root + "/real/config.json", "{\"b\":1}");
  ASSERT_TRUE(notifiedAfter(0));
  int seen = changes;
  put(root + "/outside/plugin/main.js", "x");
  EXPECT_TRUE(notifiedAfter(seen));
}

// The write made while stopped may or may not reach the new watch, so only the new counter is
// awaited. The old callback's `changes` must stay at `before`.
TEST_F(ConfigWatcherTest, StopSilencesTheOldCallbackAndAWatchArmsAgain) {
  fs::create_directories(config);
  arm({"config.json"});
  int before = changes;
  ConfigWatcher::shared().stop();
  put(config + "/config.json", "{}");
  int later = 0;
  bool armed = false;
  ConfigWatcher::shared().watch({"config.json"}, [&] { armed = true; }, [&] { ++later; });
  ASSERT_TRUE(loop().runUntil([&] { return armed; }, std::chrono::seconds(10)));
  put(config + "/config.json", "{\"c\":1}");
  ASSERT_TRUE(loop().runUntil([&] { return later > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(changes, before);
}

}  // namespace
