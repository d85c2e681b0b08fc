/*
 * Tests IdleWatch with an injected idle value that the fixture advances in quarter seconds, and
 * the system-signals module through a UI runtime driven by the test event loop. The watch's
 * callback records each change as text such as "60 idle" under a mutex, because it runs on the
 * watch's queue while the test reads from its own thread. The signals tests post workspace
 * notifications, call module functions through promises, and install host hooks that TearDown
 * resets.
 */
#include "shell/services/idle_watch.h"

#include <gmock/gmock.h>

#include <deque>
#include <limits>
#include <mutex>

#include "platform/appkit/workspace.h"
#include "platform/modules/ui_runtime.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_test_support.h"
#include "shell/services/system_signals_module.h"
#include "shell/shell_testing.h"

namespace {

using ::testing::ElementsAre;
using services::IdleWatch;
using velto::Value;

class IdleWatchTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    watch = IdleWatch::make(
        [this](double threshold, bool idle) {
          std::lock_guard guard(lock);
          changes.push_back(std::to_string(static_cast<int>(threshold)) + (idle ? " idle" : " active"));
        },
        [this] { return idle; });
  }
  void TearDown() override {
    // Syncing after stop makes sure the stop has run, so no pending read reaches the fixture
    // afterwards.
    watch->stop();
    watch->queue().sync([] {});
    ServicesTest::TearDown();
  }
  // Moves time in quarter seconds, letting the watch's queue keep up, while the user is idle.
  void pass(double seconds) {
    // Each step advances the loop, which may fire the watch's delayed read, syncs so that read
    // finishes, and only then adds 0.25 to idle. So idle lags the loop by one step, and pass(49.5)
    // is 198 steps.
    for (double t = 0; t < seconds; t += 0.25) {
      loop().advance(std::chrono::milliseconds(250));
      watch->queue().sync([] {});
      idle += 0.25;
    }
  }
  std::vector<std::string> seen() {
    std::lock_guard guard(lock);
    return changes;
  }

  std::shared_ptr<IdleWatch> watch;
  std::mutex lock;
  std::vector<std::string> changes;
  double idle = 10;
};

TEST_F(IdleWatchTest, ReportsCrossingsBothWaysWithinTheirBounds) {
  watch->watch({60, 300});
  watch->queue().sync([] {});
  // Ten seconds idle with neither threshold crossed: the next read is 60 − 10 = 50 s away.
  watch->queue().sync([&] { EXPECT_DOUBLE_EQ(watch->nextCheck(10), 50); });
  // After 49.5 s, idle is 59.5 and the read due at 50 s hasn't fired, so nothing is reported yet.
  pass(49.5);
  EXPECT_TRUE(seen().empty());
  // A read that finds idle just short of 60 reschedules 0.25 s later, so the crossing is seen
  // within this second.
  pass(1);
  EXPECT_THAT(seen(), ElementsAre("60 idle"));
  // With 60 idle and 300 active, the delay is min(300 − idle, 60/4 clamped to 2) = 2 s.
  watch->queue().sync([&] { EXPECT_DOUBLE_EQ(watch->nextCheck(idle), 2); });
  idle = 0;  // input again: noticed within two seconds
  // At most eight quarter-second steps, matching the 2 s poll bound, stopping early once the
  // active report arrives.
  for (int i = 0; i < 8 && seen().size() < 2; ++i) {
    loop().advance(std::chrono::milliseconds(250));
    watch->queue().sync([] {});
  }
  EXPECT_THAT(seen(), ElementsAre("60 idle", "60 active"));
}

TEST_F(IdleWatchTest, InvalidThresholdsWatchNothingAndKeptOnesKeepTheirState) {
  // Zero, negative, infinite and NaN thresholds are all dropped, leaving the map empty, so 70 idle
  // seconds report nothing.
  watch->watch({0, -5, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()});
  pass(70);
  EXPECT_TRUE(seen().empty());
  idle = 100;
  // With idle at 100, the tick that watch runs at once reports 60 without any time passing.
  watch->watch({60});
  watch->queue().sync([] {});
  EXPECT_THAT(seen(), ElementsAre("60 idle"));
  // 60 keeps its idle flag and isn't reported again. The duplicate 90 becomes one entry, reported
  // once.
  watch->watch({60, 90, 90});
  watch->queue().sync([] {});
  EXPECT_THAT(seen(), ElementsAre("60 idle", "90 idle"));
  // Both thresholds are flagged idle, so only the poll cap applies: 60/4 = 15, clamped to 2,
  // whatever idle value is passed.
  watch->queue().sync([&] { EXPECT_DOUBLE_EQ(watch->nextCheck(0.1), 2); });
}

class SystemSignalsTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    shell::testing::reset();
    // Collects the type field of each onSystemSignal event the runtime emits.
    runtime.setEventSink([this](const std::string&, const std::string& event, const Value& body) {
      if (event == "onSystemSignal") signals.push_back(body["type"].asString());
    });
    start();
  }
  void TearDown() override {
    runtime.stop();
    loop().runUntilIdle();
    // An empty host keeps hooks installed by one test from reaching the next.
    services::SignalsHost::install({});
    shell::testing::reset();
    ServicesTest::TearDown();
  }
  void start() {
    // A second start reloads the runtime, which replaces the module instance, and the listener is
    // added again.
    if (runtime.isRunning()) {
      runtime.reload();
    } else {
      runtime.start();
    }
    runtime.addListener("VeltoSystemSignals", "onSystemSignal");
    loop().runUntilIdle();
  }
  void post(const char* name) {
    appkit::NSWorkspace::shared().notificationCenter().post(name, &appkit::NSWorkspace::shared());
    loop().runUntilIdle();
  }
  Value call(const char* function, Value::Array args) {
    auto& o = outcomes.emplace_back();
    runtime.callAsync("VeltoSystemSignals", function, args, o.promise());
    // Fails the test if the promise hasn't settled within ten seconds of loop time. outcomes is a
    // deque, so emplace_back leaves earlier outcomes, which pending promises may still reference,
    // where they are.
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10)));
    loop().runUntilIdle();
    return o.settlement->value;
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<SystemSignalsModule>("SystemSignalsModule")}};
  std::deque<services::testing::Outcome> outcomes;
  std::vector<std::string> signals;
};

TEST_F(SystemSignalsTest, SleepAndWakeAreReportedOnceEachByTheLiveInstance) {
  // A wake with no sleep before it, and a second sleep in a row, are both ignored.
  post("NSWorkspaceDidWakeNotification");  // no sleep before it
  post("NSWorkspaceWillSleepNotification");
  post("NSWorkspaceWillSleepNotification");
  post("NSWorkspaceDidWakeNotification");
  EXPECT_THAT(signals, ElementsAre("sleep", "wake"));
  // After the reload, a sleep is reported once, by the new instance only.
  start();  // a reload: the old instance's observers go
  post("NSWorkspaceWillSleepNotification");
  EXPECT_THAT(signals, ElementsAre("sleep", "wake", "sleep"));
}

TEST_F(SystemSignalsTest, DevPostFakesSleepOnlyInAnIsolatedInstance) {
  // Without an isolated host, devPost refuses. With one, it refuses an unknown name and fakes a
  // sleep only for willSleep.
  EXPECT_EQ(call("devPost", {Value("willSleep")}), Value(false));
  services::SignalsHost host;
  host.isolated = [] { return true; };
  services::SignalsHost::install(host);
  EXPECT_EQ(call("devPost", {Value("nap")}), Value(false));
  EXPECT_EQ(call("devPost", {Value("willSleep")}), Value(true));
  EXPECT_THAT(signals, ElementsAre("sleep"));
}

TEST_F(SystemSignalsTest, AMovedDownloadsChangeGoesToTheEventsNotTheCaller) {
  std::vector<std::string> emitted;
  services::SignalsHost host;
  host.moveDownload = [](const std::string& path, const std::string& folder) {
    Value::Object answer;
    answer.set("ok", Value(true));
    answer.set("path", Value(folder + "/" + path));
    answer.set("event", Value(Value::Object{{"id", Value("d1")}}));
    return answer;
  };
  host.emit = [&](const std::string& name, const Value& data) { emitted.push_back(name + " " + data["id"].asString()); };
  services::SignalsHost::install(host);
  // The caller gets only ok and path. The event member goes to host.emit as downloads.changed with
  // its id.
  EXPECT_EQ(call("moveCompletedDownload", {Value("a.zip"), Value("/srv")}),
            Value(Value::Object{{"ok", Value(true)}, {"path", Value("/srv/a.zip")}}));
  EXPECT_THAT(emitted, ElementsAre("downloads.changed d1"));
}

}  // namespace
