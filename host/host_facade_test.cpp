/*
 * Drives the host facade through the bridge test fixture and checks what each call reports and
 * leaves on disk. Profile deletion is covered while the profile is loaded, loading, absent,
 * private, unnamed, escaping its folder, refused by the engine, or requested with the engine
 * stopped. Further tests cover releasing and unloading profiles with their busy reasons, replaying
 * install prompts, refreshing reserved shortcuts and engine pass-throughs. Answers arrive through
 * callbacks, so each check of an asynchronous result comes after idle(). The engine test doubles
 * record the requests they receive, and the expectations compare against those records.
 */
#include "host/velto_host_facade.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host/bridge_test_support.h"
#include "host/velto_services.h"
#include "host/windows/window_controller.h"
#include "platform/foundation/notification_center.h"

namespace {

namespace fs = std::filesystem;
using velto::Value;
using velto_host::testing::BridgeTest;

// Fixture that adds one deletion helper to BridgeTest.
class HostFacadeTest : public BridgeTest {
 protected:
  // Returns whatever list the deletion callback delivered by the end of idle(), or nullopt if it
  // never answered. In the cases below an empty list goes with the data being gone, and {"data"}
  // goes with the data staying.
  std::optional<std::vector<std::string>> deleteProfile(const std::string& name) {
    std::optional<std::vector<std::string>> left;
    VeltoHost::deleteProfileData(name, [&](std::vector<std::string> l) { left = std::move(l); });
    idle();
    return left;
  }
};

// An installed extension writes engine-extensions.json into the profile folder, so deletion has
// real data to remove. The test then restarts engine and bridge and checks that nothing of the
// profile comes back.
TEST_F(HostFacadeTest, DeletingALoadedProfileRemovesItsDataForGood) {
  std::string unpacked = folder_ + "/ext";
  fs::create_directories(unpacked);
  std::ofstream(unpacked + "/manifest.json") << R"({"name":"T","version":"1"})";
  bool installed = false;
  // installed becomes true only when the callback reports no error.
  VeltoServices::installExtension(unpacked, "Work", [&](Value, std::optional<std::string> e) { installed = !e; });
  idle();
  ASSERT_TRUE(installed);
  // The path is read while the profile is still loaded; after deletion LoadedProfile gives
  // nullptr.
  std::string path = velto_host::LoadedProfile("Work")->path();
  ASSERT_TRUE(fs::exists(path + "/engine-extensions.json"));

  EXPECT_EQ(deleteProfile("Work"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(load("Work"), nullptr);  // never again in this run

  // The next run finds nothing of it.
  engine::testing::reset();
  // Both the engine doubles and the bridge are reset before startEngine, so the listing below runs
  // against fresh state backed only by what is on disk.
  velto_host::testing::ResetBridge();
  startEngine();
  std::optional<Value> list;
  VeltoServices::listExtensions("Work", [&](Value r, std::optional<std::string>) { list = r; });
  idle();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["extensions"], Value::array());
}

// Cases where deletion answers without a loaded profile: private names, the unnamed profile, stray
// folders, escaping names, engine refusal and a stopped engine.
TEST_F(HostFacadeTest, DeletionAnswers) {
  // A private name is reported as fully deleted.
  EXPECT_EQ(deleteProfile("incognito@Work"), std::vector<std::string>{});
  // The unnamed profile keeps its data.
  EXPECT_EQ(deleteProfile(""), std::vector<std::string>{"data"});

  // Neither loaded nor loading: the folder goes.
  fs::create_directories(dataDirectory_ + "/Profile Old/sub");
  // Folders are named "Profile <name>" under dataDirectory_. Afterwards the name is marked as
  // deleted.
  EXPECT_EQ(deleteProfile("Old"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dataDirectory_ + "/Profile Old"));
  EXPECT_TRUE(velto_host::IsDeletedProfile("Old"));

  // A name that can't be a folder of the engine's touches nothing outside it.
  fs::create_directories(folder_ + "/keep");
  // The name still answers with an empty list, yet folder_/keep survives.
  EXPECT_EQ(deleteProfile("/../../keep"), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(folder_ + "/keep"));

  // The engine refuses: the data stays and the name may load again.
  load("Work");
  // Only the next engine deletion fails. The name is then not marked deleted, so loading it again
  // still works.
  engine::testing::failNextProfileDeletion();
  EXPECT_EQ(deleteProfile("Work"), std::vector<std::string>{"data"});
  EXPECT_FALSE(velto_host::IsDeletedProfile("Work"));
  EXPECT_NE(load("Work"), nullptr);

  // With the engine not running, deletion keeps the data.
  VeltoLaunchSequence::shared().setEngineRunning(false);
  EXPECT_EQ(deleteProfile("Work"), std::vector<std::string>{"data"});
}

// A deletion requested while a load is pending waits for the load to settle. The waiter runs once
// with nullptr instead of the profile, and only then is the deletion answered.
TEST_F(HostFacadeTest, DeletingAProfileWhileItLoads) {
  int waiterRuns = 0;
  // Seeded with a non-null profile, so the later null check proves the waiter itself set it.
  engine::ProfileRef waiterGot = std::make_shared<engine::ZozuvIzirProfile>("x", "/x", false);
  velto_host::WithProfile("Work", [&](engine::ProfileRef p) { waiterGot = p, ++waiterRuns; });
  std::optional<std::vector<std::string>> left;
  VeltoHost::deleteProfileData("Work", [&](std::vector<std::string> l) { left = l; });
  // No answer arrives before idle() runs the queued work.
  EXPECT_FALSE(left);
  idle();
  EXPECT_EQ(waiterRuns, 1);
  EXPECT_EQ(waiterGot, nullptr);
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(velto_host::LoadedProfile("Work"), nullptr);
  EXPECT_FALSE(fs::exists(dataDirectory_ + "/Profile Work"));
}

// Three deletions queued behind one pending load must each get their own answer.
TEST_F(HostFacadeTest, EveryDeletionRequestedWhileTheProfileLoadsIsAnswered) {
  // Starts a load with no waiter so that the profile is loading.
  velto_host::WithProfile("Work", nullptr);
  std::vector<std::optional<std::vector<std::string>>> answers(3);
  for (auto& answer : answers) {
    // Each callback captures its own slot by reference. The vector is never resized afterwards, so
    // those references stay valid.
    VeltoHost::deleteProfileData("Work", [&answer](std::vector<std::string> l) { answer = std::move(l); });
  }
  idle();
  for (const auto& answer : answers) EXPECT_EQ(answer, std::vector<std::string>{});
  EXPECT_EQ(velto_host::LoadedProfile("Work"), nullptr);
  EXPECT_FALSE(fs::exists(dataDirectory_ + "/Profile Work"));
}

// Releasing the private session destroys it while its base profile stays loaded. A second release
// of the same name changes nothing checked here, and the name cannot be loaded again. Releasing
// the base then empties the loaded list.
TEST_F(HostFacadeTest, ReleasingProfiles) {
  auto session = load("incognito@Work");
  ASSERT_TRUE(session);
  VeltoHost::releaseProfile("incognito@Work");
  EXPECT_TRUE(session->destroyed());
  VeltoHost::releaseProfile("incognito@Work");
  EXPECT_EQ(load("incognito@Work"), nullptr);
  EXPECT_NE(velto_host::LoadedProfile("Work"), nullptr);

  auto work = velto_host::LoadedProfile("Work");
  VeltoHost::releaseProfile("Work");
  EXPECT_TRUE(work->destroyed());
  EXPECT_EQ(VeltoHost::loadedProfiles(), std::vector<std::string>{});
}

// unloadIdleProfile reports "released" when nothing is loaded. It reports "busy" with heldBy
// "profile" while a load is pending, "downloads" when the engine refuses sleep and "tab" while a
// window holds a tab. It reports "unloaded" once nothing holds the profile.
TEST_F(HostFacadeTest, UnloadingIdleProfiles) {
  EXPECT_EQ(Value(VeltoHost::unloadIdleProfile("Work")), json(R"({"status":"released","tabs":[]})"));
  velto_host::WithProfile("Work", nullptr);
  EXPECT_EQ(Value(VeltoHost::unloadIdleProfile("Work")), json(R"({"status":"busy","tabs":[],"heldBy":"profile"})"));
  idle();
  // loadedProfilePaths maps each loaded name to its folder.
  EXPECT_EQ(Value(VeltoHost::loadedProfilePaths()),
            Value(Value::Object{{"Work", velto_host::LoadedProfile("Work")->path()}}));

  engine::testing::refuseNextSleep("downloads");
  EXPECT_EQ(Value(VeltoHost::unloadIdleProfile("Work")), json(R"({"status":"busy","tabs":[],"heldBy":"downloads"})"));

  auto work = velto_host::LoadedProfile("Work");
  auto window = engine_->newBrowserWindow(work, "normal");
  // The window gets a host controller but no page view. Its tab still holds the profile, as the
  // streamed message on the expectation says.
  VeltoWindowController::attach(window->window(), std::make_shared<VeltoWindowController>(window));
  auto tab = engine::ZozuvIzirTab::make(work, "https://a.com");
  window->insertTab(tab, 0, true);
  EXPECT_EQ(Value(VeltoHost::unloadIdleProfile("Work")), json(R"({"status":"busy","tabs":[],"heldBy":"tab"})"))
      << "a tab of an app window without a page view";
  engine_->closeWindow(window);

  EXPECT_EQ(Value(VeltoHost::unloadIdleProfile("Work")), json(R"({"status":"unloaded","tabs":[]})"));
  load("incognito@Home");
  // A private profile is always reported as held by "profile" here.
  EXPECT_EQ(Value(VeltoHost::unloadIdleProfile("incognito@Home"))["heldBy"], Value("profile"));
}

// Every replay posts one extensions.installPrompt event per pending prompt, and replays do not
// consume prompts. Resolving a prompt hands the answer to the engine and drops it from the pending
// set.
TEST_F(HostFacadeTest, InstallPromptsWaitUntilAnswered) {
  listenToAll({"extensions"});
  VeltoHost::replayInstallPrompts();
  EXPECT_TRUE(uiEvents_.empty());
  velto_host::PendingInstallPrompts().set("r1", json(R"({"requestId":"r1","profile":""})"));
  velto_host::PendingInstallPrompts().set("r2", json(R"({"requestId":"r2","profile":"Work"})"));
  VeltoHost::replayInstallPrompts();
  VeltoHost::replayInstallPrompts();
  // Two pending prompts times two replays give four events, in the order the prompts were set (r1,
  // then r2).
  ASSERT_EQ(uiEvents_.size(), 4u);
  EXPECT_EQ(uiEvents_[0].first, "extensions.installPrompt");
  EXPECT_EQ(uiEvents_[1].second["requestId"], Value("r2"));

  VeltoHost::resolveExtensionInstallPrompt("r1", true);
  EXPECT_EQ(engine::testing::resolvedInstallPrompts(), (std::vector<std::pair<std::string, bool>>{{"r1", true}}));
  uiEvents_.clear();
  VeltoHost::replayInstallPrompts();
  // After r1 is resolved, only r2 is replayed.
  EXPECT_EQ(uiEvents_.size(), 1u);
}

// Watching alone does not notify the engine. A menu change and a keyboard-selection notification
// each add one change. A post from another thread is counted only once idle() runs the main queue.
TEST_F(HostFacadeTest, ReservedShortcutsWaitForTheMenus) {
  velto_host::WatchReservedShortcuts();
  EXPECT_EQ(engine::testing::reservedShortcutChanges(), 0);
  VeltoHost::menuShortcutsChanged();
  EXPECT_EQ(engine::testing::reservedShortcutChanges(), 1);
  foundation::NotificationCenter::defaultCenter().post("NSTextInputContextKeyboardSelectionDidChangeNotification");
  EXPECT_EQ(engine::testing::reservedShortcutChanges(), 2);

  // A layout change posted on another thread reaches the engine on the main queue.
  std::thread poster(
      [] { foundation::NotificationCenter::defaultCenter().post("NSTextInputContextKeyboardSelectionDidChangeNotification"); });
  poster.join();
  // Still 2 after join: delivery went through the main queue, not the posting thread.
  EXPECT_EQ(engine::testing::reservedShortcutChanges(), 2);
  idle();
  EXPECT_EQ(engine::testing::reservedShortcutChanges(), 3);
}

// The stored quit-cancelled handler is returned and callable. A name with the incognito@ prefix is
// private, and its base is the part after the prefix.
TEST_F(HostFacadeTest, QuitCancelledHandlerAndState) {
  int runs = 0;
  VeltoHost::setQuitCancelledHandler([&] { ++runs; });
  VeltoHost::quitCancelledHandler()();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(VeltoHost::isStarted());
  EXPECT_EQ(VeltoHost::dataDirectory(), dataDirectory_);
  EXPECT_TRUE(VeltoHost::isPrivateProfile("incognito@Work"));
  EXPECT_EQ(VeltoHost::baseProfileOf("incognito@Work"), "Work");
}

// Each pass-through is recorded as one request string, with booleans written as 1 and 0. "cancel"
// goes to the cancelled-chooser list instead, and the unknown action "dance" records nothing.
TEST_F(HostFacadeTest, EnginePassThroughs) {
  VeltoHost::deviceChooser(3, 1);
  for (const char* action : {"cancel", "refresh", "settings", "dance"}) VeltoHost::deviceChooser(4, action);
  VeltoHost::castDialog(5, "sink", 2);
  // Without a sink index, the call stops casting the route.
  VeltoHost::castDialog(5, "route");
  VeltoHost::closeCastDialog(6);
  VeltoHost::terminateCastRoute("r9");
  VeltoHost::resolveExternalApp("x1", true, false);
  VeltoHost::resolvePermission("p1", "allow", true);
  EXPECT_EQ(engine::testing::engineRequests(),
            (std::vector<std::string>{"selectDevice 3 1", "refreshDeviceChooser 4", "openDeviceChooserSettings 4",
                                      "startCasting 5 sink 2", "stopCasting 5 route", "terminateCastRoute r9",
                                      "resolveExternalApp x1 1 0", "resolvePermission p1 allow 1"}));
  EXPECT_EQ(engine::testing::cancelledDeviceChoosers(), std::vector<long>{4});
  EXPECT_EQ(engine::testing::closedCastDialogs(), std::vector<long>{6});
  EXPECT_EQ(VeltoHost::testExternalLaunches(), Value::Array());

  std::optional<bool> started;
  // The start result arrives through the callback, so it is checked after idle().
  VeltoHost::beginTracing([&](bool s) { started = s; });
  idle();
  EXPECT_EQ(started, true);
  EXPECT_TRUE(VeltoHost::isTracing());
  std::optional<std::string> trace;
  VeltoHost::endTracing(true, [&](std::optional<std::string> path) { trace = path; });
  idle();
  EXPECT_TRUE(trace);
  EXPECT_FALSE(VeltoHost::isTracing());

  // The profile reports watching only after idle(); before this call, Work is not loaded in this
  // test.
  VeltoHost::watchCastRoutes("Work");
  idle();
  EXPECT_TRUE(velto_host::LoadedProfile("Work")->watchingCastRoutes());

  // No page view hosts any tab here: tab pass-throughs do nothing.
  EXPECT_EQ(VeltoHost::chromeTabIdOfTab("t1"), -1);
  EXPECT_FALSE(VeltoHost::stopCapture("t1"));
  EXPECT_FALSE(VeltoHost::shareTabInstead("t1", "t2"));
  EXPECT_TRUE(VeltoHost::actionStates("t1", {"a"}).empty());
  EXPECT_EQ(VeltoHost::sidePanelURL("t1", "a"), std::nullopt);
  EXPECT_EQ(VeltoHost::hoverLossReportedAtQuitSeconds(), -1);
}

}  // namespace
