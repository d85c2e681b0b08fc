/*
 * Drives the capture through a fixture that watches position 0 from the test thread. The fixture
 * advances the main run loop in 10 ms steps and drains both queues after each step, so checks run
 * near their scheduled times. Tests cover the full frozen-then-recovered path with its record
 * layout and event, stretches that are too short or taken while inactive, annotation validation,
 * and a thread that blocks the sampling signal.
 */
#include "host/diagnostics/freeze_capture.h"

#include <gmock/gmock.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/diagnostics/diagnostics_test_support.h"
#include "host/diagnostics/freeze_test_support.h"

namespace velto_freeze {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class FreezeTest : public velto_host::diagnostics::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    velto_host::diagnostics::testing::setDataFolder(FreezeFolder());
    static bool named = [] {
      // Counts the test binary as an app image so its frames are named; done once, before the
      // first Watch starts the image scan.
      testing::AddImageName(program_invocation_short_name);
      return true;
    }();
    (void)named;
    // Watch runs on the test thread, so the test thread is the one interrupted for samples while
    // busyUntil runs the queues.
    Watch(0, &stretch_);
    SetEmitter([this](const velto::Value& event) {
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(event);
    });
    runUntilIdle();
    velto_host::SetAppActive(true);
    testing::Drain();
  }
  void TearDown() override {
    Unwatch(0, &stretch_);
    testing::Drain();
    DiagnosticsTest::TearDown();
  }

  // Mimics a stretch start: a new sequence, then start, then Arm.
  void begin() {
    stretch_.sequence++;
    stretch_.start = NowTicks();
    begun_ = stretch_.start;
    Arm();
  }
  double elapsedMs() const { return TicksToMs(NowTicks() - begun_); }
  // Moves the clock in 10 ms steps, letting the watch's queues run after each.
  void busyUntil(double ms) {
    while (elapsedMs() < ms) {
      foundation::RunLoop::main().advance(std::chrono::milliseconds(10));
      testing::Drain();
    }
  }
  // Clears start before StretchEnded and passes watchEpoch 7, which the first test checks in the
  // event.
  void end() {
    double duration = elapsedMs();
    stretch_.start = 0;
    Idle();
    StretchEnded(Ended{0, &stretch_, stretch_.sequence.load(), duration, 0, -1, -1, 7});
    testing::Drain();
  }
  // The record whose first line starts with `prefix`, or empty.
  std::string record(const std::string& prefix) { return FreezeRecord(prefix); }
  std::vector<velto::Value> events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }

  Stretch stretch_;
  uint64_t begun_ = 0;
  std::mutex lock_;
  std::vector<velto::Value> events_;
};

TEST_F(FreezeTest, AMainThreadHeldBusyIsSampledWrittenFrozenThenRecovered) {
  begin();
  busyUntil(390);
  EXPECT_EQ(testing::SampleAttempts(0), 0);
  // Sampling attempts fall at the checks near 400, 500 and 600 ms.
  busyUntil(410);
  EXPECT_EQ(testing::SamplesTaken(0), 1);
  busyUntil(490);
  EXPECT_EQ(testing::SamplesTaken(0), 1);
  busyUntil(510);
  EXPECT_EQ(testing::SamplesTaken(0), 2);
  busyUntil(610);
  EXPECT_EQ(testing::SamplesTaken(0), 3);
  busyUntil(1990);
  EXPECT_EQ(testing::SampleAttempts(0), 3);

  // Not yet written: find the id once it is.
  busyUntil(2010);
  std::string all = FreezesText();
  size_t at = all.rfind(" main frozen\n");
  ASSERT_NE(at, std::string::npos);
  // Slots are 4,096 bytes, so the match's offset gives its slot; e.g. offset 8,200 lies in slot 2.
  size_t slot = at / 4096;
  std::string frozen = all.substr(slot * 4096, 4096);
  std::string head = frozen.substr(0, frozen.find('\n'));
  // The id is the text between "freeze " and the next space.
  std::string id = head.substr(7, head.find(' ', 7) - 7);
  EXPECT_THAT(frozen, HasSubstr("\nduration_ms 2000\ninput_wait_ms 0\ngc_ms unknown\nactivity none\nthermal 0\n"));
  EXPECT_THAT(frozen, HasSubstr("sample 1 state "));
  EXPECT_THAT(frozen, HasSubstr("sample 3 state "));
  EXPECT_THAT(frozen, HasSubstr("\nend\n"));
  EXPECT_EQ(frozen.size(), 4096u);
  EXPECT_EQ(frozen.back(), '\n');

  busyUntil(2500);
  end();
  std::string recovered = record("freeze " + id + " main recovered\n");
  ASSERT_FALSE(recovered.empty());
  // A stretch of about 2,500 ms prints as duration_ms 25xx.
  EXPECT_THAT(recovered, HasSubstr("\nduration_ms 25"));
  EXPECT_THAT(recovered, HasSubstr("sample 3 state "));
  // Frames of this program name it, with its build identifier.
  EXPECT_THAT(recovered, HasSubstr(std::string("  ") + program_invocation_short_name + " +0x"));
  EXPECT_THAT(recovered, HasSubstr(std::string("\nimage ") + program_invocation_short_name + " "));

  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  const auto& event = sent.front();
  EXPECT_EQ(std::to_string(event["id"].asInt()), id);
  EXPECT_EQ(event["thread"].asString(), "main");
  EXPECT_NEAR(static_cast<double>(event["durationMs"].asInt()), 2500, 20);
  EXPECT_EQ(event["gcMs"].asInt(), -1);
  EXPECT_EQ(event["watchEpoch"].asInt(), 7);
  EXPECT_EQ(event["samples"].asArray().size(), 3u);
  EXPECT_TRUE(event.asObject().contains("epoch"));
}

TEST_F(FreezeTest, ShortStretchesAndInactiveAppsLeaveNothing) {
  begin();
  // 300 ms is below the 400 ms capture mark, so nothing is captured or sent.
  busyUntil(300);
  end();
  velto_host::SetAppActive(false);
  begin();
  // While the app is inactive, no capture starts even after 400 ms.
  busyUntil(700);
  EXPECT_EQ(testing::SampleAttempts(0), 0);
  end();
  EXPECT_TRUE(events().empty());
}

TEST_F(FreezeTest, AnnotationRewritesAKeptRecordWithAValidWordOnly) {
  begin();
  // Ending at 450 ms allows only the 400 ms sample.
  busyUntil(450);
  end();
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  std::string id = std::to_string(sent[0]["id"].asInt());
  EXPECT_NEAR(static_cast<double>(sent[0]["durationMs"].asInt()), 450, 20);
  EXPECT_EQ(sent[0]["samples"].asArray().size(), 1u);
  // A hyphenated word, 25 characters and the empty text are all refused.
  for (const char* refused : {"tab-switch", "abcdefghijklmnopqrstuvwxy", ""}) {
    Annotate(std::stoull(id), refused);
    testing::Drain();
    EXPECT_THAT(record("freeze " + id + " "), HasSubstr("\nactivity none\n")) << refused;
  }
  Annotate(std::stoull(id), "tab_switch2");
  testing::Drain();
  EXPECT_THAT(record("freeze " + id + " "), HasSubstr("\nactivity tab_switch2\n"));
}

// A thread that cannot take the sampling signal costs the watch a bounded wait per attempt, never
// a hang: the attempts count, no sample is kept, and the record is written all the same.
TEST_F(FreezeTest, AThreadThatCannotBeSampledStillGetsItsRecord) {
  // Blocking the signal on the test thread makes each attempt wait out its 100 ms and fail.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGRTMIN + 4);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  begin();
  busyUntil(2010);
  EXPECT_EQ(testing::SampleAttempts(0), 3);
  EXPECT_EQ(testing::SamplesTaken(0), 0);
  end();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]["samples"].asArray().empty());
  std::string id = std::to_string(sent[0]["id"].asInt());
  std::string recovered = record("freeze " + id + " main recovered\n");
  // With no samples, thermal is followed directly by end, with no sample or image lines.
  EXPECT_THAT(recovered, HasSubstr("\nthermal 0\nend\n"));
}

}  // namespace
}  // namespace velto_freeze
