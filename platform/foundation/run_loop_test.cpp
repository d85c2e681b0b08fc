/*
 * Tests the main run loop, mostly under virtual time, where advance moves the clock only as far as
 * the next due timer, so fire times can be compared exactly. The tests cover repeating and
 * one-shot timers, same-time ordering, nested eventTracking runs, before-waiting and activity
 * observers, posted events, stop, a foreign pump and the answer of runUntil. The last test uses
 * real time.
 */
#include "platform/foundation/run_loop.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <deque>
#include <functional>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/foundation_test_support.h"

namespace foundation {
namespace {

using namespace std::chrono_literals;
using Duration = Clock::Duration;

class RunLoopTest : public testing::VirtualTimeTest {};

// One repeating-timer case: a timer with this delay and interval, the clock advanced by advanceBy,
// and the number of fires within that span, its end included.
struct RepeatCase {
  const char* name;
  Duration delay;
  Duration interval;
  Duration advanceBy;
  int expectedFires;
};

class RepeatingTimer : public RunLoopTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatingTimer, FiresOnItsGridNeverEarly) {
  const RepeatCase& c = GetParam();
  Clock::TimePoint start = Clock::now();
  std::vector<Duration> firedAt;
  Timer timer = loop().addTimer(c.delay, [&] { firedAt.push_back(Clock::now() - start); }, true, c.interval);
  loop().advance(c.advanceBy);
  timer.invalidate();
  ASSERT_EQ(firedAt.size(), static_cast<size_t>(c.expectedFires));
  // Each fire lands exactly on start + delay + i * interval. For example, firstBeatLate fires at
  // 1s, 1.25s, 1.5s, 1.75s and 2s, five in all.
  for (size_t i = 0; i < firedAt.size(); ++i) EXPECT_EQ(firedAt[i], c.delay + c.interval * static_cast<int>(i));
  // Ten more intervals after invalidate must add no fire.
  loop().advance(10 * c.interval);
  EXPECT_EQ(firedAt.size(), static_cast<size_t>(c.expectedFires)) << "fired after invalidate";
}

// tenBeatsInASecond fires at 100ms through 1000ms. One nanosecond less drops the beat at exactly
// 1s, leaving 9.
INSTANTIATE_TEST_SUITE_P(
    Timers, RepeatingTimer,
    ::testing::Values(RepeatCase{"tenBeatsInASecond", 100ms, 100ms, 1s, 10},
                      RepeatCase{"justShortOfTheLastBeat", 100ms, 100ms, 1s - 1ns, 9},
                      RepeatCase{"firstBeatLate", 1s, 250ms, 2s, 5},
                      RepeatCase{"minuteBeatsInTenMinutes", 60s, 60s, 600s, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLoopTest, TimersFireInTimeOrderAndNotBefore) {
  Clock::TimePoint start = Clock::now();
  std::vector<std::string> order;
  auto add = [&](const char* name, Duration delay) {
    // name and delay are captured by value, since each task outlives the call to add that made it.
    loop().addTimer(delay, [&, name, delay] {
      EXPECT_GE(Clock::now() - start, delay) << name;
      order.push_back(name);
    });
  };
  add("c30", 30ms);
  add("a10", 10ms);
  add("b20", 20ms);
  // Same delay as a10: timers due at the same time fire in the order they were added.
  add("a10bis", 10ms);
  // At 15ms only the two 10ms timers are due. The second advance reaches 30ms, and a timer due
  // exactly at the target still fires.
  loop().advance(15ms);
  EXPECT_EQ(order, (std::vector<std::string>{"a10", "a10bis"}));
  loop().advance(15ms);
  EXPECT_EQ(order, (std::vector<std::string>{"a10", "a10bis", "b20", "c30"}));
}

TEST_F(RunLoopTest, InvalidatedTimerNeverFires) {
  int fired = 0;
  // Invalidated before it is due, so it never adds to fired.
  Timer once = loop().addTimer(5s, [&] { ++fired; });
  EXPECT_TRUE(once.isValid());
  once.invalidate();
  EXPECT_FALSE(once.isValid());
  Timer self;
  // self is assigned before the loop first runs, so the task's invalidate acts on this timer. With
  // no interval given, the repeat interval falls back to the 1s delay: it fires at 1s, 2s and 3s,
  // and the third fire stops it.
  self = loop().addTimer(1s, [&] {
    if (++fired == 3) self.invalidate();
  }, true);
  loop().advance(10s);
  EXPECT_EQ(fired, 3);

  Timer single = loop().addTimer(1s, [] {});
  loop().advance(1s);
  EXPECT_FALSE(single.isValid()) << "a one-shot timer is spent once it fired";
}

TEST_F(RunLoopTest, NestedRunDrainsTheMainQueueWhileDefaultTimersWait) {
  std::vector<std::string> log;
  // Default mode only, so it can't fire during the tracking run and waits for the outer
  // runUntilIdle.
  loop().addTimer(10ms, [&] { log.push_back("default-timer"); }, false, {}, /*commonModes=*/false);
  loop().addTimer(10ms, [&] {
    log.push_back(loop().currentMode() == RunLoopMode::eventTracking ? "common-timer/tracking" : "common-timer/other");
  });
  RunLoop::ObserverID idle =
      loop().addBeforeWaitingObserver([&] { log.push_back("default-observer"); }, true, /*commonModes=*/false);
  // Runs from the outer runUntilIdle's drain of the main queue. Moving the clock to 20ms here
  // makes both 10ms timers due before the nested run starts.
  dispatch::Queue::main().async([&] {
    // A window drag: time passes and work arrives while the nested loop tracks.
    Clock::advanceTime(20ms);
    dispatch::Queue::main().async([&] { log.push_back("main-task"); });
    loop().postEvent([&] { log.push_back("event"); });
    // A one-shot in common modes, so it runs when the tracking run first finds nothing to do, and
    // its stop ends that nested run.
    loop().addBeforeWaitingObserver([&] {
      log.push_back("tracking-idle");
      loop().stop();
    }, false);
    loop().run(RunLoopMode::eventTracking);
    log.push_back("nested-returned");
  });
  loop().runUntilIdle();
  // In the tracking pass, the common timer runs, then the main queue, then posted events, in
  // runOnce's order; the default-only observer is skipped there. Back in default mode, the default
  // timer fires, then the default observer runs before runUntilIdle goes idle.
  std::vector<std::string> expected{"common-timer/tracking", "main-task", "event", "tracking-idle",
                                    "nested-returned", "default-timer", "default-observer"};
  EXPECT_EQ(log, expected);
  loop().removeObserver(idle);
}

TEST_F(RunLoopTest, BeforeWaitingObserversOneShotAndRepeating) {
  int once = 0, every = 0, removed = 0;
  loop().addBeforeWaitingObserver([&] { ++once; }, false);
  RunLoop::ObserverID repeating = loop().addBeforeWaitingObserver([&] { ++every; }, true);
  RunLoop::ObserverID gone = loop().addBeforeWaitingObserver([&] { ++removed; }, true);
  loop().removeObserver(gone);
  // Each runUntilIdle calls the before-waiting observers once when it runs out of work. Three
  // calls give every 3, the one-shot runs only the first time, and the removed observer never
  // runs.
  for (int pass = 0; pass < 3; ++pass) {
    dispatch::Queue::main().async([] {});
    loop().runUntilIdle();
  }
  EXPECT_EQ(once, 1);
  EXPECT_EQ(every, 3);
  EXPECT_EQ(removed, 0);
  loop().removeObserver(repeating);
  loop().runUntilIdle();
  EXPECT_EQ(every, 3);
}

const char* ActivityName(RunLoopActivity activity) {
  switch (activity) {
    case RunLoopActivity::entry: return "entry";
    case RunLoopActivity::afterWaiting: return "afterWaiting";
    case RunLoopActivity::beforeWaiting: return "beforeWaiting";
    case RunLoopActivity::exit: return "exit";
  }
  return "?";
}

const char* ModeName(RunLoopMode mode) { return mode == RunLoopMode::defaultMode ? "default" : "tracking"; }

TEST_F(RunLoopTest, ActivityObserversHearEntryWaitsAndExitOfNestedRuns) {
  std::vector<std::string> all, defaultOnly;
  // Each time the loop goes to wait, the next step is queued, which wakes it at once.
  std::deque<std::function<void()>> steps;
  // Logs each activity with the mode current when it is told. On each beforeWaiting it queues the
  // next step, which wakes the wait at once.
  RunLoop::ObserverID common = loop().addActivityObserver([&](RunLoopActivity activity) {
    all.push_back(std::string(ActivityName(activity)) + "/" + ModeName(loop().currentMode()));
    if (activity == RunLoopActivity::beforeWaiting && !steps.empty()) {
      dispatch::Queue::main().async(std::move(steps.front()));
      steps.pop_front();
    }
  });
  RunLoop::ObserverID quiet = loop().addActivityObserver(
      [&](RunLoopActivity activity) { defaultOnly.push_back(ActivityName(activity)); }, /*commonModes=*/false);
  // stop ends the innermost stoppable run, so the first step ends the nested tracking run and the
  // second ends the outer one.
  steps.push_back([&] { loop().stop(); });  // ends the nested run
  steps.push_back([&] { loop().stop(); });  // ends the outer run
  dispatch::Queue::main().async([&] {
    all.push_back("nested-run");
    loop().run(RunLoopMode::eventTracking);
    all.push_back("nested-returned");
  });
  loop().run();
  // The nested run starts inside the outer run's first pass, before the outer loop has waited, so
  // its entry directly follows the outer entry; its only wait ends when the first stop arrives.
  std::vector<std::string> expected{"entry/default",        "nested-run",          "entry/tracking",
                                    "beforeWaiting/tracking", "afterWaiting/tracking", "exit/tracking",
                                    "nested-returned",      "beforeWaiting/default", "afterWaiting/default",
                                    "exit/default"};
  EXPECT_EQ(all, expected);
  // A default-mode observer hears the nested tracking run's waits not at all, its entry and exit
  // neither.
  EXPECT_EQ(defaultOnly, (std::vector<std::string>{"entry", "beforeWaiting", "afterWaiting", "exit"}));

  // Loops that never wait tell nothing; a removed observer hears nothing more.
  all.clear();
  // runUntilIdle and advance never wait and have no entry or exit, so the observers hear nothing.
  dispatch::Queue::main().async([] {});
  loop().runUntilIdle();
  loop().advance(5ms);
  EXPECT_TRUE(all.empty());
  loop().removeObserver(common);
  loop().removeObserver(quiet);
  // The stop is queued before run starts, so the first pass ends the run without a wait.
  dispatch::Queue::main().async([&] { loop().stop(); });
  loop().run();
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(defaultOnly.size(), 4u);
}

TEST_F(RunLoopTest, RunUntilTellsItsWaitsAndItsExitWhenTheCheckEndsIt) {
  std::vector<std::string> log;
  bool done = false;
  RunLoop::ObserverID id = loop().addActivityObserver([&](RunLoopActivity activity) {
    log.push_back(ActivityName(activity));
    // The wait wakes for this task. The next pass runs it, and the following check of done ends
    // runUntil, so exactly one wait is told.
    if (activity == RunLoopActivity::beforeWaiting) dispatch::Queue::main().async([&] { done = true; });
  });
  EXPECT_TRUE(loop().runUntil([&] { return done; }, std::chrono::milliseconds(5000)));
  EXPECT_EQ(log, (std::vector<std::string>{"entry", "beforeWaiting", "afterWaiting", "exit"}));
  loop().removeObserver(id);
}

TEST_F(RunLoopTest, ObserverRemovedByAnEarlierOneInTheSameRoundDoesNotRun) {
  int second = 0;
  RunLoop::ObserverID later = 0;
  // Both are one-shots in the same round. The first removes the second, which is then marked
  // removed and skipped.
  RunLoop::ObserverID first = loop().addBeforeWaitingObserver([&] { loop().removeObserver(later); }, false);
  later = loop().addBeforeWaitingObserver([&] { ++second; }, false);
  loop().runUntilIdle();
  EXPECT_EQ(second, 0);
  (void)first;
}

TEST_F(RunLoopTest, EventsArriveInOrderAndRunOnceReportsWork) {
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) loop().postEvent([&, i] { order.push_back(i); });
  // All five events go out in one pass, in posting order; the next pass has nothing to do and
  // answers false.
  EXPECT_TRUE(loop().runOnce());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(loop().runOnce());
}

TEST_F(RunLoopTest, StopEndsTheRun) {
  int afterStop = 0;
  dispatch::Queue::main().async([&] { loop().stop(); });
  loop().run();
  EXPECT_FALSE(loop().isRunning());
  // A stop belongs to the run it ended, so the next runUntilIdle still runs queued tasks.
  dispatch::Queue::main().async([&] { ++afterStop; });
  loop().runUntilIdle();
  EXPECT_EQ(afterStop, 1);
}

TEST_F(RunLoopTest, ForeignPumpIsCalledEachPassAndMayReportWork) {
  std::vector<Duration> waits;
  int work = 1;
  // Answers true only on its first call. runOnce asks the pump with a zero wait and counts its
  // answer as work.
  loop().setForeignPump([&](Duration maxWait) {
    waits.push_back(maxWait);
    return work-- > 0;
  });
  EXPECT_TRUE(loop().runOnce());
  EXPECT_FALSE(loop().runOnce());
  // When the loop waits it hands the wait to the pump, which must return once woken.
  bool woke = false;
  std::thread waker;
  loop().setForeignPump([&](Duration maxWait) {
    // Zero-wait calls are a pass's own pump call, so only the real wait starts the single helper
    // thread. Its queued task wakes the loop and makes the wake descriptor readable, which ends
    // poll.
    if (maxWait == Duration::zero() || waker.joinable()) return false;
    waker = std::thread([] { dispatch::Queue::main().async([] {}); });
    struct pollfd fd = {loop().wakeDescriptor(), POLLIN, 0};
    woke = ::poll(&fd, 1, 10000) == 1;
    return false;
  });
  EXPECT_TRUE(loop().runUntil([&] { return woke; }, 10s));
  if (waker.joinable()) waker.join();
  // Without a pump, the loop polls its descriptors itself again.
  loop().setForeignPump(nullptr);
  ASSERT_GE(waits.size(), 2u);
  // waits holds only the first pump's two calls, both made by runOnce with a zero wait.
  EXPECT_EQ(waits[0], Duration::zero());
}

// The condition may stop holding as soon as it was seen to hold (another thread queues more
// work): the wait still succeeded.
TEST_F(RunLoopTest, RunUntilAnswersTheCheckThatEndedTheWait) {
  int checks = 0;
  // The first check answers true, so done is asked exactly once.
  EXPECT_TRUE(loop().runUntil([&] { return ++checks == 1; }, 10s));
  EXPECT_EQ(checks, 1);
  int calls = 0;
  dispatch::Queue::main().async([&] { calls = 1; });
  bool seen = false;
  // This check answers true only once, when it first sees the queued task's effect, and false
  // after that; runUntil must still answer true.
  EXPECT_TRUE(loop().runUntil([&] {
    if (seen) return false;
    seen = calls == 1;
    return seen;
  }, 10s));
}

TEST(RunLoopRealTime, TimerWaitsItsTimeInRealTime) {
  dispatch::adoptMainThread();
  // In real time, the loop's wait is bounded by the timer's due time rather than moved forward by
  // advance.
  Clock::useRealTime();
  Clock::TimePoint start = Clock::now();
  Clock::TimePoint firedAt{};
  RunLoop::main().addTimer(2ms, [&] { firedAt = Clock::now(); });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return firedAt != Clock::TimePoint{}; }, 10s));
  // A timer fires no earlier than its 2ms delay.
  EXPECT_GE(firedAt - start, 2ms);
}

}  // namespace
}  // namespace foundation
