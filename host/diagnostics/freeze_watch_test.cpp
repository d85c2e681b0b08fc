#include "host/diagnostics/freeze_watch.h"

#include <gmock/gmock.h>

#include "host/diagnostics/diagnostics_test_support.h"
#include "host/diagnostics/window_roles.h"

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
    if (f.name == "start") EXPECT_FALSE(f.call({}).asBool());
  }
}

}  // namespace
}  // namespace velto_freeze
