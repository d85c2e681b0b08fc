/*
 * Checks which hidden tabs a profile lets open and what the blocker's page model keeps, against
 * the default profile of an engine started on a fresh per-process folder. SetUp takes over the
 * main thread and switches the clock to virtual time, writes one extension folder whose manifest
 * names its id, then starts the engine. Each test loads that folder, opens a page of it, and
 * drains the main queue so the tab finishes loading. It then sends scripts through run, which
 * waits for the answer posted under "result". The second test calls start again on the same folder
 * to play a restart.
 */
#include "platform/engine/extension_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using velto::Value;

// Keeps each callback as a string in arrival order, so a test can compare the whole sequence at
// once. Only loading changes and renderer loss are kept; every other callback falls through to the
// base class's empty bodies.
struct Recorder : HiddenTabDelegate {
  std::vector<std::string> seen;
  void tabDidChangeLoading() override { seen.push_back("loading"); }
  void tabRendererGone(const std::string& reason, int) override { seen.push_back("gone " + reason); }
};

class ExtensionPagesTest : public ::testing::Test {
 protected:
  // The folder name carries the process id, so test processes running side by side get separate
  // folders, and anything left from an earlier run is removed first. The manifest has unquoted
  // keys, single quotes and a trailing comma, and the first test expects its id to load from it.
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    dir_ = fs::temp_directory_path() / ("extension-pages-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "ublock");
    std::ofstream(dir_ / "ublock/manifest.json")
        << "{name: 'blocker', version: '1.2', velto_stand_in_id: 'fajbdaomknpkicfjcpipdmcpoamdmilh',}";
    start();
  }
  // Posted turns run while the engine still exists, so no completion fires after reset. Real time
  // comes back before the folder is removed.
  void TearDown() override {
    foundation::RunLoop::main().runUntilIdle();
    testing::reset();
    foundation::Clock::useRealTime();
    fs::remove_all(dir_);
  }
  // Resetting first lets a second call inside a test drop the old engine and start a new one on
  // the same data folder. The profile must then be fetched again from the new engine.
  void start() {
    testing::reset();
    engine_ = testing::start({"Velto", "--user-data-dir=" + (dir_ / "data").string()});
    ASSERT_TRUE(engine_);
    profile_ = engine_->defaultProfile();
  }
  // The completion writes into a local by reference, so it has to run before run returns; draining
  // the main queue makes that happen. If no answer came, EXPECT_TRUE fails the test and an empty
  // string is returned.
  std::string run(const std::shared_ptr<HiddenTab>& tab, const std::string& script) {
    std::optional<std::string> answer;
    tab->evaluate(script, [&](const std::string& text) { answer = text; });
    foundation::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(answer);
    return answer.value_or("");
  }

  fs::path dir_;
  std::shared_ptr<ZozuvIzirEngine> engine_;
  ProfileRef profile_;
};

// A page of an unloaded extension gets no tab, both before the load and after the unload. The
// delegate is set after open and still sees the loading change, because loading only ends on a
// later turn. A crash reaches the delegate at once: seen is checked without draining the queue.
TEST_F(ExtensionPagesTest, OnlyPagesOfLoadedExtensionsOpenAndTheyLoadOnALaterTurn) {
  const std::string page = std::string("chrome-extension://") + kModelledBlockerId + "/blank.html";
  EXPECT_EQ(HiddenTab::open(profile_, page), nullptr);
  EXPECT_EQ(loadComponentExtension(profile_, (dir_ / "ublock").string()), kModelledBlockerId);
  auto tab = HiddenTab::open(profile_, page);
  ASSERT_TRUE(tab);
  auto recorder = std::make_shared<Recorder>();
  tab->setDelegate(recorder);
  EXPECT_TRUE(tab->loading());
  foundation::RunLoop::main().runUntilIdle();
  EXPECT_FALSE(tab->loading());
  EXPECT_EQ(recorder->seen, std::vector<std::string>{"loading"});
  // A thrown error and a script that posts nothing both answer.
  EXPECT_EQ(velto::parseJSON(run(tab, "throw new Error('boom')")).value()["error"], Value("Error: boom"));
  EXPECT_EQ(run(tab, "1 + 1"), "");
  tab->crash("killed");
  EXPECT_EQ(recorder->seen.back(), "gone killed");
  unloadComponentExtension(profile_, kModelledBlockerId);
  EXPECT_EQ(HiddenTab::open(profile_, page), nullptr);
}

// The changes go through both message routes, the dashboard messages and the background page
// object. They must still read back the same after the engine restarts.
TEST_F(ExtensionPagesTest, TheBlockerModelKeepsItsSettingsAcrossScriptsAndRestarts) {
  const std::string page = std::string("chrome-extension://") + kModelledBlockerId + "/blank.html";
  loadComponentExtension(profile_, (dir_ / "ublock").string());
  auto tab = HiddenTab::open(profile_, page);
  foundation::RunLoop::main().runUntilIdle();
  const std::string change = R"(
    const ub = chrome.extension.getBackgroundPage().µBlock;
    ub.isReadyPromise
      .then(() => vAPI.messaging.send('dashboard', {what: 'setWhitelist', whitelist: 'a.com\nb.com\na.com'}))
      .then(() => ub.appendUserFilters('example.com##.ad', {}))
      .then(() => new Promise((resolve) => setTimeout(resolve, 5000)))
      .then(() => post('result', JSON.stringify({value: location.origin})));
  )";
  // The script waits five seconds on a timer before it posts, and one drain of the queue still
  // brings the answer: the virtual clock set up in SetUp allows that.
  EXPECT_EQ(run(tab, change), std::string(R"({"value":"chrome-extension://)") + kModelledBlockerId + "\"}");
  const std::string read = R"(
    Promise.all([vAPI.messaging.send('dashboard', {what: 'getWhitelist'}),
                 vAPI.messaging.send('dashboard', {what: 'readUserFilters'})])
      .then(([w, u]) => post('result', JSON.stringify({value: {w: w.whitelist, u: u.content}}))); )";
  // The trusted list was sent as "a.com", "b.com", "a.com". It reads back as a list of two, in the
  // order given, with the repeat dropped.
  auto expected = velto::parseJSON(R"({"value":{"w":["a.com","b.com"],"u":"example.com##.ad"}})").value();
  EXPECT_EQ(velto::parseJSON(run(tab, read)).value(), expected);

  // The new engine knows neither the old profile object nor the loaded extension, so both are set
  // up again. Only what was kept on disk can make the read match.
  start();  // a new engine on the same folder
  profile_ = engine_->defaultProfile();
  loadComponentExtension(profile_, (dir_ / "ublock").string());
  tab = HiddenTab::open(profile_, page);
  foundation::RunLoop::main().runUntilIdle();
  EXPECT_EQ(velto::parseJSON(run(tab, read)).value(), expected);
}

}  // namespace
}  // namespace engine
