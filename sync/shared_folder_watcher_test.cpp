/*
 * Drives SharedFolderWatcher against a scratch tree on virtual time: each test sets roots, changes
 * files or folders, then runs the loop until a batch arrives or a quiet spell passes. Batches
 * collect in events in arrival order, and the last test checks the changed() rule without touching
 * disk.
 */
#include "sync/shared_folder_watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "platform/foundation/foundation_test_support.h"
#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WatcherTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    fs::create_directories(scratch.path() / "outer" / "one" / "deep" / "er");
    fs::create_directories(scratch.path() / "two");
    // Each batch is appended whole, so a test can check both how many batches came and which roots
    // each named.
    watcher = SharedFolderWatcher::make([this](std::vector<std::string> paths) { events.push_back(paths); });
  }
  void TearDown() override {
    watcher->stop();
    settleQuietly();
    VirtualTimeTest::TearDown();
  }
  // Lets the watcher's queue and the main queue run until nothing more comes for a moment.
  void settleQuietly() { loop().runUntil([] { return false; }, 200ms); }
  bool waitForEvent() { return loop().runUntil([&] { return !events.empty(); }, 5000ms); }

  testing::ScratchFolder scratch;
  std::shared_ptr<SharedFolderWatcher> watcher;
  std::vector<std::vector<std::string>> events;
};

TEST_F(WatcherTest, ChangesNameTheRootAsTheUIGaveIt) {
  // The trailing "/." must come back unchanged in every batch, since the watcher names a root
  // exactly as it was given.
  std::string one = (scratch.path() / "outer" / "one").string() + "/.";
  std::string two = (scratch.path() / "two").string();
  watcher->watch({one, two});
  settleQuietly();
  testing::writeAll(scratch.path() / "outer" / "one" / "deep" / "er" / "a.webloc", "x");
  ASSERT_TRUE(waitForEvent());
  settleQuietly();
  // Only the first root was touched, so every batch from this write must name it alone.
  for (auto& e : events) EXPECT_EQ(e, std::vector<std::string>{one});
  events.clear();
  // Renaming the folder that holds a root names the root.
  fs::rename(scratch.path() / "outer", scratch.path() / "moved");
  ASSERT_TRUE(waitForEvent());
  EXPECT_EQ(events[0], std::vector<std::string>{one});
}

TEST_F(WatcherTest, TheSameListKeepsWatchingAndAnEmptyListStops) {
  std::string two = (scratch.path() / "two").string();
  watcher->watch({two});
  // Watching the same list twice keeps the running watches, so the write below still reports.
  watcher->watch({two});
  settleQuietly();
  testing::writeAll(scratch.path() / "two" / "b.webloc", "x");
  ASSERT_TRUE(waitForEvent());
  // An empty list stops all watching; once earlier batches are cleared, a later write must bring
  // none.
  watcher->watch({});
  settleQuietly();
  events.clear();
  testing::writeAll(scratch.path() / "two" / "c.webloc", "x");
  settleQuietly();
  EXPECT_TRUE(events.empty());
}

TEST_F(WatcherTest, TheRuleMatchesWholeComponents) {
  watcher->watch({"/a/b"});
  settleQuietly();
  EXPECT_EQ(watcher->changed({"/a/b/c/d"}), std::vector<std::string>{"/a/b"});
  EXPECT_EQ(watcher->changed({"/a"}), std::vector<std::string>{"/a/b"});
  EXPECT_TRUE(watcher->changed({"/a/bc", "/a/b2/x", "/z"}).empty());
}

}  // namespace
}  // namespace sync_app
