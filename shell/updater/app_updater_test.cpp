/*
 * Drives AppUpdater end to end against a TLS loopback feed server inside a scratch home. The
 * fixture installs an UpdaterHost whose hooks read the fixture's own fields: instance values,
 * isolation and consent epoch. It also starts a UI runtime whose "onAppEvent" payloads are
 * collected in order, and it builds signed app archives to serve. Tests run background checks
 * through the shared updater, then read back the events, the staging folder, user defaults and the
 * installed bundle. Every test starts and ends with resetForTesting and a shell reset.
 */
#include "shell/updater/app_updater.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime.h"
#include "platform/webkit/http_server_testing.h"
#include "shell/module_lifetime.h"
#include "shell/shell_events.h"
#include "shell/shell_testing.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/menu_item.h"
#include "shell/updater/app_menu_target.h"
#include "shell/updater/update_prewarm.h"
#include "shell/updater/updater_host.h"
#include "shell/updater/updater_test_support.h"

namespace {

using updater::AppUpdater;
using updater::UpdaterHost;
using updater::testing::appcast;
using updater::testing::archiveOf;
using updater::testing::FeedItem;
using updater::testing::KeyPair;
using updater::testing::makeApp;
using webkit::testing::LoopbackServer;
namespace fs = std::filesystem;

// The UI's side of "onAppEvent", as the shell module holds it.
class UpdateUI : public modules::Module {
 public:
  // The lifetime begins on create with a callback that retires this module from ShellEvents, and
  // ends on destroy just before the module detaches, so the app channel never keeps a module past
  // its destruction.
  std::shared_ptr<ModuleLifetime> lifetime = ModuleLifetime::make();
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoUpdateUI").events({"onAppEvent"});
    d.onCreate([this] {
      lifetime->begin(*this, [this] { ShellEvents::retire(this); });
      ShellEvents::attach(ShellEvents::Channel::app, shared_from_this(), lifetime);
    });
    d.onDestroy([this] {
      lifetime->end();
      ShellEvents::detach(this, nullptr);
    });
    return d;
  }
};

// The host hooks capture this and read the fields when they are called, so a test can change
// isolated, epoch or instanceValues after SetUp and the updater sees the new value on its next
// lookup.
class AppUpdaterTest : public updater::testing::ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    // The updater is used from the main thread only, so the test thread is adopted as the main
    // thread before the updater is reset or the host installed.
    dispatch::adoptMainThread();
    shell::testing::reset();
    AppUpdater::resetForTesting();
    // The "updateCA" test value points at this file, which holds the loopback server's
    // certificate, so HTTPS requests to the server can be verified.
    updater::testing::put(root / "ca.pem", server.certificatePEM());
    host.testValue = [this](const std::string& key) -> std::optional<std::string> {
      if (key == "updateCA") return (root / "ca.pem").string();
      return std::nullopt;
    };
    host.instance = [this](const std::string& key) -> std::optional<std::string> {
      auto it = instanceValues.find(key);
      if (it == instanceValues.end()) return std::nullopt;
      return it->second;
    };
    host.isolated = [this] { return isolated; };
    host.consentEpoch = [this] { return epoch; };
    UpdaterHost::install(host);
    // Only "onAppEvent" bodies are kept, in arrival order; steps() and the epoch checks index into
    // this list.
    runtime.setEventSink([this](const std::string&, const std::string& event, const velto::Value& body) {
      if (event == "onAppEvent") events.push_back(body);
    });
    runtime.start();
    runtime.addListener("VeltoUpdateUI", "onAppEvent");
    // Lets module creation and the listener's attachment finish before a test starts sending
    // events.
    loop().runUntilIdle();
  }
  void TearDown() override {
    // A prewarm launched for a staged update may still be running; waiting for it (5 s at most)
    // keeps it from running across the reset and the removal of the scratch home.
    loop().runUntil([] { return !updater::UpdatePrewarm::running(); }, std::chrono::seconds(5));
    if (runtime.isRunning()) runtime.stop();
    loop().runUntilIdle();
    AppUpdater::resetForTesting();
    // An empty host removes the hooks that capture this fixture before it is destroyed.
    UpdaterHost::install({});
    shell::testing::reset();
    ScratchHome::TearDown();
  }

  // The installed app with a feed on the loopback server and this test's key.
  fs::path install(std::map<std::string, std::string> info = {}) {
    // emplace leaves existing keys alone, so a caller's own VUFeedURL or VUPublicEDKey takes
    // precedence over these defaults.
    info.emplace("VUFeedURL", server.url("/appcast.xml"));
    info.emplace("VUPublicEDKey", key.publicKey());
    return useMainBundle(info);
  }
  // A signed archive of the app build `build` (channel optional), served at /<build>.tar.gz.
  FeedItem offer(const std::string& build, const std::string& channel = "", const KeyPair* signer = nullptr) {
    // Each build is made in its own made-<build> folder, so offering several builds in one test
    // keeps their apps apart.
    fs::path app = root / ("made-" + build) / "Velto.app";
    std::map<std::string, std::string> info{{"CFBundleIdentifier", "com.velto.test"},
                                            {"CFBundleVersion", build},
                                            {"CFBundleShortVersionString", build + ".0"},
                                            {"VUFeedURL", server.url("/appcast.xml")},
                                            {"VUPublicEDKey", key.publicKey()}};
    // The channel key is written only when a channel is given, so offer("200") describes a build
    // with no channel of its own.
    if (!channel.empty()) info["VCUpdateChannel"] = channel;
    makeApp(app, info);
    std::string bytes = archiveOf(app);
    server.serve("/" + build + ".tar.gz", {200, {}, bytes});
    // The signature covers the exact bytes served. Passing another key pair as signer gives an
    // item whose signature cannot match the app's VUPublicEDKey.
    return {build, build + ".0", channel, server.url("/" + build + ".tar.gz"), (signer ? *signer : key).sign(bytes)};
  }
  void feed(const std::vector<FeedItem>& items) {
    server.serve("/appcast.xml", {200, {{"Content-Type", "application/xml"}}, appcast(items)});
  }
  // Flattens each event to "type:step", or to "type:stage/reason" when it has no step. For
  // example, {type: updateFailed, stage: download, reason: network} becomes
  // "updateFailed:download/network".
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      out.push_back(e["type"].asString() + ":" + (e.asObject().contains("step") ? e["step"].asString()
                                                                                 : e["stage"].asString() + "/" + e["reason"].asString()));
    return out;
  }
  bool idle() { return !AppUpdater::shared().updater().sessionInProgress(); }
  // Runs a background check to its end.
  void backgroundCheck() {
    AppUpdater::shared().updater().checkForUpdatesInBackground();
    // An ASSERT here returns only from this helper: if the session is still running after 20 s,
    // the failure is recorded, but the calling test goes on.
    ASSERT_TRUE(loop().runUntil([this] { return idle(); }, std::chrono::seconds(20)));
  }
  std::vector<fs::path> stagedApps() {
    std::vector<fs::path> out;
    std::error_code ec;
    // Passing ec makes a missing staging folder give an empty list instead of throwing.
    for (const auto& e : fs::recursive_directory_iterator(staging(), ec))
      if (e.path().extension() == ".app") out.push_back(e.path());
    return out;
  }

  LoopbackServer server{LoopbackServer::Transport::tls};
  KeyPair key;
  UpdaterHost host;
  std::map<std::string, std::string> instanceValues;
  bool isolated = false;
  // Tests change this between cycles to see which consent epoch each event carries.
  std::string epoch = "e1";
  modules::UIRuntime runtime{{modules::ModuleClass::of<UpdateUI>("UpdateUI")}};
  std::vector<velto::Value> events;
};

// Each case rewrites the main bundle's feed and key, the isolation flag and the instance values.
// isConfigured and state()["configured"] must agree with the expected value: an HTTPS feed in any
// letter case passes, while an ftp URL, a bare word or a blank key fails. An isolated instance
// passes only with an updateFeed instance value, and that value may be plain http even when the
// bundle has no feed.
TEST_F(AppUpdaterTest, ABuildIsConfiguredOnlyWithAnHTTPFeedAndASigningKey) {
  struct Case {
    const char* name;
    std::string feedEntry, keyEntry;
    bool isolated;
    std::optional<std::string> updateFeed;
    bool configured;
  };
  const Case cases[] = {
      {"https feed and key", "https://updates.example/appcast.xml", "a2V5", false, std::nullopt, true},
      {"capital scheme", "HTTPS://updates.example/appcast.xml", "a2V5", false, std::nullopt, true},
      {"ftp", "ftp://updates.example/appcast.xml", "a2V5", false, std::nullopt, false},
      {"no URL", "appcast", "a2V5", false, std::nullopt, false},
      {"a key of blanks", "https://updates.example/appcast.xml", " \t ", false, std::nullopt, false},
      {"isolated without updateFeed", "https://updates.example/appcast.xml", "a2V5", true, std::nullopt, false},
      {"isolated with updateFeed", "", "a2V5", true, "http://127.0.0.1:1/feed", true},
  };
  for (const auto& c : cases) {
    useMainBundle({{"VUFeedURL", c.feedEntry}, {"VUPublicEDKey", c.keyEntry}});
    isolated = c.isolated;
    instanceValues.clear();
    if (c.updateFeed) instanceValues["updateFeed"] = *c.updateFeed;
    EXPECT_EQ(AppUpdater::shared().isConfigured(), c.configured) << c.name;
    EXPECT_EQ(AppUpdater::shared().state()["configured"], velto::Value(c.configured)) << c.name;
  }
  // The instance value wins over the saved feed, which is used as it stands.
  foundation::UserDefaults::standard().setObject(velto::Value(" saved "), "VCUpdateFeedURL");
  EXPECT_EQ(AppUpdater::shared().feedOverride(), "http://127.0.0.1:1/feed");
  instanceValues.clear();
  EXPECT_EQ(AppUpdater::shared().feedOverride(), " saved ");
}

TEST_F(AppUpdaterTest, StartingAdoptsTheBuildChannelAndStartsOnce) {
  // Without VUFeedURL the build is not configured, yet start still replaces the saved "Nightly"
  // with the build's own "nightly".
  useMainBundle({{"VCUpdateChannel", "nightly"}});  // no feed: not configured
  foundation::UserDefaults::standard().setObject(velto::Value("Nightly"), "VCUpdateChannel");
  AppUpdater::shared().start();
  EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("VCUpdateChannel"), "nightly");
  EXPECT_FALSE(AppUpdater::shared().started());
  // Not started: a new channel is only saved, and a quit goes on at once.
  AppUpdater::shared().setChannel(updater::UpdateChannel::stable);
  auto state = AppUpdater::shared().state();
  EXPECT_EQ(state["channel"], velto::Value("stable"));
  EXPECT_EQ(state["buildChannel"], velto::Value("nightly"));
  EXPECT_TRUE(state["switchCheck"].isNull());
  bool quit = false;
  AppUpdater::shared().dropOffChannelStagedUpdateBeforeQuit([&] { quit = true; });
  EXPECT_TRUE(quit);

  install();
  AppUpdater::shared().start();
  // A second start call on an already started updater is allowed; started stays true and the feed
  // is the installed bundle's.
  AppUpdater::shared().start();
  EXPECT_TRUE(AppUpdater::shared().started());
  EXPECT_EQ(AppUpdater::shared().state()["feedURL"], velto::Value(server.url("/appcast.xml")));
}

TEST_F(AppUpdaterTest, AnUpdateOnTheChannelIsDownloadedVerifiedStagedAndSwappedInAtQuit) {
  fs::path installed = install();
  // Two items are offered: 200 has no channel and 300 is on nightly. Only 200 is downloaded and
  // staged, as the bundle version check below shows.
  feed({offer("200"), offer("300", "nightly")});
  AppUpdater::shared().setAutomaticDownloads(true);
  AppUpdater::shared().start();
  backgroundCheck();
  EXPECT_EQ(steps(), (std::vector<std::string>{"updateStep:downloadStarted", "updateStep:downloadFinished"}));
  EXPECT_EQ(events.front()["epoch"], velto::Value("e1"));
  // The first feed request tells the feed so, once.
  EXPECT_TRUE(server.wasRequested("/appcast.xml?first=1"));
  auto staged = stagedApps();
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(foundation::Bundle(staged[0].string()).objectForInfoDictionaryKey("CFBundleVersion"), velto::Value("200"));
  // The staged copy was verified, so the prewarm ran it once.
  ASSERT_TRUE(loop().runUntil(
      [] {
        auto r = foundation::UserDefaults::standard().dictionaryForKey("VCUpdatePrewarm");
        return r && (*r)["status"] != velto::Value(-1);
      },
      std::chrono::seconds(10)));
  auto record = *foundation::UserDefaults::standard().dictionaryForKey("VCUpdatePrewarm");
  EXPECT_EQ(record["build"], velto::Value("200"));
  EXPECT_EQ(record["status"], velto::Value(0));

  // Posting the terminate notification swaps the staged 200 into the installed bundle
  // synchronously: the bundle version, the empty staging folder and the last "installing" step are
  // all checked right after the post.
  foundation::NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
  EXPECT_EQ(foundation::Bundle(installed.string()).objectForInfoDictionaryKey("CFBundleVersion"), velto::Value("200"));
  EXPECT_TRUE(stagedApps().empty());
  EXPECT_EQ(steps().back(), "updateStep:installing");

  // The next cycle finds nothing newer than what is now installed; a second check sends no "first".
  events.clear();
  // With 200 installed, the next cycle finds nothing newer and reports no event at all.
  backgroundCheck();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(server.requested().back(), "/appcast.xml") << ::testing::PrintToString(server.requested());
}

TEST_F(AppUpdaterTest, AnArchiveWithABadSignatureIsRefusedAndNothingIsStaged) {
  install();
  KeyPair stranger;
  // The archive is signed by a key the app does not know, so it fails at the install stage with
  // "signature". The Downloads folder is left empty, nothing is staged, and no prewarm record is
  // written.
  feed({offer("200", "", &stranger)});
  AppUpdater::shared().setAutomaticDownloads(true);
  AppUpdater::shared().start();
  backgroundCheck();
  EXPECT_EQ(steps(), (std::vector<std::string>{"updateStep:downloadStarted", "updateFailed:install/signature"}));
  EXPECT_TRUE(stagedApps().empty());
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(caches / "com.velto.test/VeltoUpdates/Downloads", ec));
  EXPECT_FALSE(foundation::UserDefaults::standard().dictionaryForKey("VCUpdatePrewarm"));
}

TEST_F(AppUpdaterTest, AFeedOrArchiveThatCantBeFetchedEndsTheCycleAndOnlyADownloadFailureIsReported) {
  install();
  AppUpdater::shared().setAutomaticDownloads(true);
  AppUpdater::shared().start();
  // The feed isn't there: the cycle ends, nothing is reported (no download was under way).
  backgroundCheck();
  EXPECT_TRUE(events.empty());
  // The archive isn't there, then its bytes are cut short: download and install failures.
  FeedItem gone = offer("200");
  // Serving a 404 replaces the archive that offer just served, so this cycle fails at the download
  // stage with "network".
  server.serve("/200.tar.gz", {404, {}, "missing"});
  feed({gone});
  backgroundCheck();
  // Events of the first cycle (indices 0 and 1) carry e1, and those of the second cycle (2 and 3)
  // carry e2.
  epoch = "e2";  // the consent epoch changes between the two cycles
  FeedItem cut = offer("201");
  std::string bytes = updater::testing::readAll(root / "made-201/Velto.app.tar.gz");
  // Half of the archive is served with status 200, so the download completes and the failure shows
  // up at the install stage as "signature" instead of as a network error.
  server.serve("/201.tar.gz", {200, {}, bytes.substr(0, bytes.size() / 2)});
  feed({cut});
  backgroundCheck();
  EXPECT_EQ(steps(), (std::vector<std::string>{"updateStep:downloadStarted", "updateFailed:download/network",
                                               "updateStep:downloadStarted", "updateFailed:install/signature"}));
  EXPECT_TRUE(stagedApps().empty());
  // Each cycle's events carry the epoch of its first event.
  EXPECT_EQ(events[1]["epoch"], velto::Value("e1"));
  EXPECT_EQ(events[2]["epoch"], velto::Value("e2"));
  EXPECT_EQ(events[3]["epoch"], velto::Value("e2"));
}

TEST_F(AppUpdaterTest, LeavingNightlyWithANightlyStagedDropsItBeforeTheQuitGoesOn) {
  install();
  // Saving "nightly" before start puts the updater on nightly, so the nightly build 300 is the one
  // that gets staged.
  foundation::UserDefaults::standard().setObject(velto::Value("nightly"), "VCUpdateChannel");
  feed({offer("90"), offer("300", "nightly")});
  AppUpdater::shared().setAutomaticDownloads(true);
  AppUpdater::shared().start();
  backgroundCheck();
  ASSERT_EQ(stagedApps().size(), 1u);

  // Switching to stable while a nightly copy is staged leaves the switch check in "waiting".
  AppUpdater::shared().setChannel(updater::UpdateChannel::stable);
  EXPECT_EQ(AppUpdater::shared().state()["switchCheck"]["phase"], velto::Value("waiting"));
  bool quit = false;
  auto began = std::chrono::steady_clock::now();
  AppUpdater::shared().dropOffChannelStagedUpdateBeforeQuit([&] { quit = true; });
  // The quit must be released within 7 s, under the 8 s hold, which shows it was released because
  // the staged copy was dropped and not because the deadline passed.
  ASSERT_TRUE(loop().runUntil([&] { return quit; }, std::chrono::seconds(7)));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(7)) << "released before its deadline";
  EXPECT_TRUE(stagedApps().empty());
  // The dropped nightly is no skipped version, and the check on the new channel ran.
  loop().runUntil([&] { return AppUpdater::shared().channelSwitch().rests() && idle(); }, std::chrono::seconds(10));
  EXPECT_TRUE(foundation::UserDefaults::standard().objectForKey("VUSkippedVersion").isNull());
  auto check = AppUpdater::shared().state()["switchCheck"];
  EXPECT_EQ(check["channel"], velto::Value("stable"));
  EXPECT_EQ(check["phase"], velto::Value("newerThanLatest"));
  // Nothing of the nightly installs at quit.
  fs::path installed = foundation::Bundle::main().bundlePath();
  foundation::NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
  // Nothing was left to install at quit, so the bundle stays at 100.
  EXPECT_EQ(foundation::Bundle(installed.string()).objectForInfoDictionaryKey("CFBundleVersion"), velto::Value("100"));
}

TEST_F(AppUpdaterTest, AQuitWithTheUpdaterStartedAndNothingStagedIsNotHeld) {
  install();
  feed({});
  AppUpdater::shared().start();
  bool quit = false;
  auto began = std::chrono::steady_clock::now();
  AppUpdater::shared().dropOffChannelStagedUpdateBeforeQuit([&] { quit = true; });
  ASSERT_TRUE(loop().runUntil([&] { return quit; }, std::chrono::seconds(7)));
  // With nothing staged, the quit is released in under 2 s instead of being held.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

TEST_F(AppUpdaterTest, VersionHistoryOpensTheNotesOfThisVersionInTheBrowserItself) {
  useMainBundle({});
  updates::AppcastItem item;
  item.fullReleaseNotesURL = "https://velto.app/notes#old";
  // Two calls are made, one with an item notes URL ending in "#old" and one with no URL. Together
  // they open a single page, and it is this version's notes anchor, "#1.0.0", not the item's.
  AppUpdater::shared().showVersionHistory(item);
  item.fullReleaseNotesURL.reset();
  AppUpdater::shared().showVersionHistory(item);
  loop().runUntilIdle();
  std::vector<std::string> opened;
  for (const auto& batch : shell::testing::keptBatches()) opened.insert(opened.end(), batch.urls.begin(), batch.urls.end());
  EXPECT_EQ(opened, std::vector<std::string>{"https://velto.app/notes#1.0.0"});
}

TEST_F(AppUpdaterTest, ABuildWithoutAFeedOnlyLogsInABackgroundInstance) {
  useMainBundle({});
  // Re-installing the host is needed for the new background hook to take effect.
  host.background = [] { return true; };
  UpdaterHost::install(host);
  velto::log::Capture capture;
  // With no feed in a background instance, a check only logs this one line and the updater stays
  // unstarted.
  AppUpdater::shared().checkForUpdates();
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"Velto: update checks are off in this instance"});
  EXPECT_FALSE(AppUpdater::shared().started());
  // A background instance's feed is the program's default one.
  EXPECT_TRUE(AppUpdater::shared().feedOverride()->ends_with("releases/latest/download/appcast.xml"));
}

TEST_F(AppUpdaterTest, TheApplicationMenusItemsGoToTheDriver) {
  useMainBundle({});
  host.background = [] { return true; };
  UpdaterHost::install(host);
  auto menu = appkit::NSMenu::make("Velto");
  // The item's selector and the appMenuTarget target route the menu action to checkForUpdates,
  // which logs the same line as a direct call.
  appkit::MenuItemRef item = menu->addItem("Check for Updates…", "checkForUpdates:", "");
  item->setTarget(updater::appMenuTarget());
  velto::log::Capture capture;
  EXPECT_TRUE(menu->performActionForItemAtIndex(0));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"Velto: update checks are off in this instance"});
}

}  // namespace
