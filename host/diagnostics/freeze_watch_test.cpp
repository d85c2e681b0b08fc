#include "host/diagnostics/freeze_watch.h"

#include <gmock/gmock.h>

#include <pthread.h>

#include <mutex>
#include <thread>

#include "host/diagnostics/diagnostics_test_support.h"
#include "host/diagnostics/freeze_test_support.h"
#include "host/diagnostics/window_roles.h"
#include "platform/jshost/js_host.h"

namespace velto_freeze {
namespace {

using ::testing::ElementsAre;

using StallTallyTest = velto_host::diagnostics::DiagnosticsTest;

void Stretch(LoopWatch& watch, double ms, double inputBeforeEndMs = -1) {
  LoopActivity(watch, LoopActivityKind::afterWaiting);
  foundation::Clock::advanceTime(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
  if (inputBeforeEndMs >= 0) VeltoFreezeNoteInput(velto_host::diagnostics::Uptime() - inputBeforeEndMs / 1000);
  LoopActivity(watch, LoopActivityKind::beforeWaiting);
}

std::vector<int64_t> Buckets(const velto::Value& tally) {
  std::vector<int64_t> out;
  for (const auto& b : tally["buckets"].asArray()) out.push_back(b.asInt());
  return out;
}

TEST_F(StallTallyTest, StallsLandInTheirBucketsUnderTheCurrentEpochOnly) {
  LoopWatch& main = MainWatch();
  Stretch(main, 300);  // epoch 0: nothing is tallied
  SetConsentEpoch(3);
  for (double ms : {249.0, 250.0, 500.0, 10000.0}) Stretch(main, ms);
  velto::Value taken = Take(3);
  ASSERT_TRUE(taken.isObject());
  EXPECT_THAT(Buckets(taken["main"]), ElementsAre(1, 1, 0, 0, 0, 1));
  EXPECT_EQ(taken["main"]["longestMs"].asInt(), 10000);
  EXPECT_THAT(Buckets(taken["js"]), ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_THAT(Buckets(Take(3)["main"]), ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(Take(2).isNull());
  EXPECT_TRUE(Take(0).isNull());

  // A stretch begun under an older epoch is not counted.
  LoopActivity(main, LoopActivityKind::afterWaiting);
  SetConsentEpoch(4);
  foundation::Clock::advanceTime(std::chrono::milliseconds(600));
  LoopActivity(main, LoopActivityKind::beforeWaiting);
  EXPECT_THAT(Buckets(Take(4)["main"]), ElementsAre(0, 0, 0, 0, 0, 0));
  SetConsentEpoch(0);
}

TEST_F(StallTallyTest, InputThatWaitedFiftyMillisecondsOrMoreCounts) {
  LoopWatch& main = MainWatch();
  SetConsentEpoch(5);
  Stretch(main, 300, 80);
  Stretch(main, 300, 40);
  velto::Value tally = Take(5)["main"];
  EXPECT_EQ(tally["inputWaits"].asInt(), 1);
  EXPECT_EQ(tally["inputWaitMaxMs"].asInt(), 80);
  EXPECT_EQ(tally["gcMeasured"].asInt(), 0);
  SetConsentEpoch(0);
}

TEST_F(StallTallyTest, TheModuleStartsOnlyOnTheJavaScriptThread) {
  auto module = std::make_shared<VeltoFreezeWatchModule>();
  auto definition = module->definition();
  for (const auto& f : definition.functions()) {
    if (f.name != "start") continue;
    EXPECT_FALSE(f.call({}).asBool());
    // On a thread named as the JavaScript host names its own, it starts, once.
    std::vector<bool> answers;
    std::thread js([&] {
      pthread_setname_np(pthread_self(), jshost::kJavaScriptThreadName);
      answers.push_back(f.call({}).asBool());
      answers.push_back(f.call({}).asBool());
    });
    js.join();
    runUntilIdle();
    jshost::JSHost::setTaskHook(nullptr);
    Unwatch(1, &JsWatch().stretch);
    Unwatch(0, &MainWatch().stretch);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  }
}

// The main thread in the running loop, fed by the wiring the module's start installs: a task
// that holds it busy past two seconds is written "frozen" while it runs and "recovered" once the
// loop goes back to waiting, and the stall is tallied.
class MainLoopFreezeTest : public velto_host::diagnostics::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    velto_host::diagnostics::testing::setDataFolder(FreezeFolder());
    testing::AddImageName(program_invocation_short_name);
    ObserveMainRunLoop();
    // The run loop is observed once per process, and earlier tests of this program unwatch the
    // main thread when they end: it is watched again here.
    Watch(0, &MainWatch().stretch);
    SetEmitter([this](const velto::Value& event) {
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(event);
    });
    runUntilIdle();
    velto_host::SetAppActive(true);
    testing::Drain();
  }
  void TearDown() override {
    if (observer_) loop().removeObserver(observer_);
    Unwatch(0, &MainWatch().stretch);
    SetConsentEpoch(0);
    testing::Drain();
    DiagnosticsTest::TearDown();
  }
  foundation::RunLoop::ObserverID observer_ = 0;
  std::mutex lock_;
  std::vector<velto::Value> events_;
};

TEST_F(MainLoopFreezeTest, ATaskHoldingTheRunningLoopBusyIsRecordedFrozenThenRecovered) {
  SetConsentEpoch(6);
  int waits = 0;
  bool done = false;
  std::string frozenHead;
  observer_ = loop().addActivityObserver([&](foundation::RunLoopActivity activity) {
    if (activity != foundation::RunLoopActivity::beforeWaiting) return;
    if (++waits == 1) {
      // Wakes the loop with a task that keeps the main thread for 2,010 ms of the clock.
      dispatch::Queue::main().async([&] {
        uint64_t begun = NowTicks();
        while (TicksToMs(NowTicks() - begun) < 2010) {
          loop().advance(std::chrono::milliseconds(10));
          testing::Drain();
        }
        std::string all = FreezesText();
        size_t at = all.rfind(" main frozen\n");
        if (at != std::string::npos) frozenHead = all.substr(at / 4096 * 4096, at % 4096);
      });
    } else {
      done = true;
      dispatch::Queue::main().async([] {});
    }
  });
  ASSERT_TRUE(loop().runUntil([&] { return done; }, std::chrono::milliseconds(10000)));
  testing::Drain();

  ASSERT_THAT(frozenHead, ::testing::StartsWith("freeze "));
  std::string recovered = FreezeRecord(frozenHead + " ");  // "freeze <id>"
  ASSERT_FALSE(recovered.empty());
  EXPECT_THAT(recovered, ::testing::StartsWith(frozenHead + " main recovered\nstarted_ms "));
  EXPECT_THAT(recovered, ::testing::HasSubstr("\nduration_ms 2010\n"));
  {
    std::lock_guard<std::mutex> guard(lock_);
    ASSERT_EQ(events_.size(), 1u);
  }
  EXPECT_THAT(Buckets(Take(6)["main"]), ElementsAre(0, 0, 0, 1, 0, 0));
}

}  // namespace
}  // namespace velto_freeze
