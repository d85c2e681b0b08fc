/*
 * Drives DiaTabsFetch::read and WorkspaceDiaApp against the appleevents test double, using a
 * scripted windows source and a fake clock that moves only when the fetch sleeps. Each case
 * installs a fake Dia that is either running as pid 7 or gets launched as pid 55, then sets the
 * source's answers. It checks the result or error, the reads and sleeps counted, and which process
 * ids ended up terminated.
 */
#include "import/dia/dia_tabs_fetch.h"

#include <gtest/gtest.h>

#include <deque>

#include "import/import_result.h"

namespace velto_import {
namespace {

using Status = DiaAutomation::Status;
constexpr const char* kDia = "company.thebrowser.dia";

// Windows from a queue of answers; the last one repeats.
class ScriptedSource : public DiaScriptingSource {
 public:
  // Answers are taken from the front. One is popped only while more remain, so the last answer
  // keeps repeating.
  std::deque<std::function<std::vector<DiaScript::Window>()>> answers;
  int calls = 0;
  std::vector<DiaScript::Window> windows() override {
    ++calls;
    auto next = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return next();
  }
};
std::vector<DiaScript::Window> oneWindow() {
  return {{"w", "W", 1, {DiaScript::Profile{"P", 1, {DiaScript::Tab{"t", "T", "https://a.example/", false, true}}}}}};
}

// Plays the Dia app and the clock: sleeping moves the clock on.
class DiaTabsFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { appleevents::testing::reset(); }
  void TearDown() override { appleevents::testing::reset(); }
  // A running Dia is given a launch date an hour back. A launched one gets pid 55 and a launch
  // date launchedAgo before now, which defaults to now so that startedBy holds.
  void install(bool running, std::optional<std::chrono::system_clock::duration> launchedAgo = std::nullopt) {
    appleevents::testing::Application dia;
    dia.bundleIdentifier = kDia;
    if (running) dia.runningNow = appleevents::RunningApplication{7, std::chrono::system_clock::now() - std::chrono::hours(1)};
    dia.launch = [launchedAgo] {
      return appleevents::RunningApplication{55, std::chrono::system_clock::now() - launchedAgo.value_or(std::chrono::seconds(0))};
    };
    appleevents::testing::install(dia);
  }
  DiaTabsResult fetch(DiaApp& app) {
    // With a 20 s grace and a 0.5 s poll, an attempt that never succeeds sleeps 40 times before
    // the fake clock reaches the deadline.
    return DiaTabsFetch::read(app, source_, std::chrono::seconds(20), std::chrono::milliseconds(500), waits_);
  }
  std::string failure(DiaApp& app) {
    try {
      fetch(app);
      return "ok";
    } catch (const ImportError& e) {
      return e.code() + " " + e.description();
    }
  }
  ScriptedSource source_;
  std::chrono::steady_clock::time_point clock_{};
  int sleeps_ = 0;
  // clock_ starts at the epoch. Each sleep is counted and moves clock_ on by exactly the requested
  // duration.
  DiaTabsFetch::Waits waits_{[this] { return clock_; },
                             [this](std::chrono::duration<double> d) {
                               ++sleeps_;
                               clock_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
                             }};
};

// For a Dia that is already running: one read even though it returns no windows, and nothing is
// terminated.
TEST_F(DiaTabsFetchTest, ARunningDiaIsReadOnceAndKeepsRunning) {
  install(true);
  source_.answers = {[] { return std::vector<DiaScript::Window>{}; }};
  WorkspaceDiaApp app(kDia, [] { return Status::granted; });
  DiaTabsResult r = fetch(app);
  EXPECT_EQ(r.windowCount, 0);
  EXPECT_EQ(source_.calls, 1);
  EXPECT_TRUE(appleevents::testing::installed(kDia)->terminated.empty());

  WorkspaceDiaApp refused(kDia, [] { return Status::denied; });
  EXPECT_EQ(failure(refused), "locked macOS didn't allow Velto to read Dia's tabs");
  // Without a consent check the system's answer counts: the scripted app refuses.
  appleevents::testing::installed(kDia)->permission = appleevents::kNotPermitted;
  WorkspaceDiaApp asked(kDia);
  EXPECT_EQ(failure(asked), "locked macOS didn't allow Velto to read Dia's tabs");
}

TEST_F(DiaTabsFetchTest, WithoutDiaNothingIsLaunched) {
  WorkspaceDiaApp app(kDia, [] { return Status::granted; });
  source_.answers = {oneWindow};
  EXPECT_EQ(failure(app), "notFound Dia isn't installed");
  EXPECT_EQ(source_.calls, 0);
}

// Two empty answers, then one window: two sleeps, after which the launched pid 55 is quit.
TEST_F(DiaTabsFetchTest, AStartedDiaIsPolledThenQuit) {
  install(false);
  source_.answers = {[] { return std::vector<DiaScript::Window>{}; }, [] { return std::vector<DiaScript::Window>{}; }, oneWindow};
  WorkspaceDiaApp app(kDia, [] { return Status::granted; });
  DiaTabsResult r = fetch(app);
  EXPECT_EQ(r.windowCount, 1);
  EXPECT_EQ(sleeps_, 2);
  EXPECT_EQ(appleevents::testing::installed(kDia)->terminated, std::vector<long>{55});

  // Brought to the front meanwhile: left running.
  appleevents::testing::reset();
  install(false);
  source_.answers = {[] {
    // Marks the launched process active during the read, so quitIfInBackground leaves it running.
    appleevents::testing::installed(kDia)->runningNow->active = true;
    return oneWindow();
  }};
  WorkspaceDiaApp front(kDia, [] { return Status::granted; });
  fetch(front);
  EXPECT_TRUE(appleevents::testing::installed(kDia)->terminated.empty());
}

TEST_F(DiaTabsFetchTest, TheGraceEndsThePolling) {
  install(false);
  source_.answers = {[] { return std::vector<DiaScript::Window>{}; }};
  WorkspaceDiaApp app(kDia, [] { return Status::granted; });
  DiaTabsResult r = fetch(app);
  EXPECT_EQ(r.windowCount, 0);  // not an error
  // After 40 sleeps of 0.5 s the clock reaches 20 s. The empty result is then returned, and the
  // launched Dia is still quit.
  EXPECT_EQ(sleeps_, 40);
  EXPECT_EQ(appleevents::testing::installed(kDia)->terminated.size(), 1u);

  appleevents::testing::reset();
  install(false);
  sleeps_ = 0;
  // An unreadable error is retried until the deadline, and the last one then passes out to the
  // caller.
  source_.answers = {[]() -> std::vector<DiaScript::Window> { throw ImportError::unreadable("Dia didn't answer within 10 seconds"); }};
  WorkspaceDiaApp slow(kDia, [] { return Status::granted; });
  EXPECT_EQ(failure(slow), "unreadable Dia didn't answer within 10 seconds");
  EXPECT_EQ(sleeps_, 40);
}

TEST_F(DiaTabsFetchTest, OnlyADiaThisFetchStartedIsQuit) {
  // The app the open request hands back was started a minute ago by someone else.
  install(false, std::chrono::minutes(1));
  source_.answers = {oneWindow};
  WorkspaceDiaApp app(kDia, [] { return Status::granted; });
  fetch(app);
  // launched() stays empty, so quitIfInBackground has nothing to terminate.
  EXPECT_FALSE(app.launched());
  EXPECT_TRUE(appleevents::testing::installed(kDia)->terminated.empty());

  // A launch that gives no app.
  appleevents::testing::reset();
  appleevents::testing::Application none;
  none.bundleIdentifier = kDia;
  // This launch hands back no app, so launchHidden throws.
  none.launch = [] { return std::nullopt; };
  appleevents::testing::install(none);
  WorkspaceDiaApp failed(kDia);
  EXPECT_EQ(failure(failed), "notRunning Dia didn't open");
}

// Every status survives a round trip through rawText and statusFrom.
TEST(DiaAutomationTest, StatusTexts) {
  for (Status s : {Status::granted, Status::denied, Status::notDetermined, Status::notRunning, Status::notInstalled})
    EXPECT_EQ(DiaAutomation::statusFrom(DiaAutomation::rawText(s)), s);
  EXPECT_FALSE(DiaAutomation::statusFrom("maybe"));
}

}  // namespace
}  // namespace velto_import
