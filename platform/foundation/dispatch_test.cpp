/*
 * Checks the dispatch layer's queues, groups, timers and main-thread assertion on the virtual-time
 * fixture, so the test thread is the main thread and delays pass only when a test advances the
 * clock. The ordering tests queue many tasks from several threads and check each producer's
 * sequence. Main-queue work runs only while the test pumps the run loop, and serial-queue work is
 * awaited with an empty sync. Parameterised suites run the same checks against the main queue and
 * a serial queue.
 */
#include "platform/foundation/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/foundation_test_support.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using foundation::testing::VirtualTimeTest;

// The plain fixture: each test starts on an adopted main thread, with the clock frozen and the
// main loop drained.
class Dispatch : public VirtualTimeTest {};

// Every producer's tasks arrive exactly once each, in the order that producer queued them.
void expectPerProducerOrder(const std::vector<std::pair<int, int>>& seen, int producers, int perProducer) {
  // The size is checked before the loop, so a task lost in one producer and doubled in another
  // still fails. `next` holds the sequence number expected next from each producer: producer 1
  // delivering 0, 1, 3 fails at 3 because 2 was expected.
  ASSERT_EQ(seen.size(), static_cast<size_t>(producers * perProducer));
  std::vector<int> next(producers, 0);
  for (auto [producer, sequence] : seen) {
    ASSERT_EQ(sequence, next[producer]) << "producer " << producer << " lost, doubled or reordered a task";
    ++next[producer];
  }
}

// `name` becomes the test-name suffix through the instantiation's name generator.
struct OrderCase {
  const char* name;
  bool mainQueue;
  int producers;
  int perProducer;
};

class QueueOrder : public Dispatch, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(QueueOrder, KeepsEveryTaskOnceAndInProducerOrder) {
  const OrderCase& c = GetParam();
  Queue queue = c.mainQueue ? Queue::main() : Queue::serial("velto.test.order");
  std::vector<std::pair<int, int>> seen;  // touched only by the queue's tasks
  // `seen` has no lock of its own; `running` and `overlapped` check that the queue never runs two
  // of these tasks at once.
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < c.producers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < c.perProducer; ++i) {
        queue.async([&, p, i] {
          // fetch_add returns the count from before this task entered, so any nonzero value means
          // another task was still inside.
          if (running.fetch_add(1) != 0) overlapped = true;
          seen.emplace_back(p, i);
          running.fetch_sub(1);
          finished.fetch_add(1);
        });
      }
    });
  }
  // Joining first makes sure every task is queued before the wait starts, so `total` is the
  // complete count.
  for (auto& t : producers) t.join();
  const int total = c.producers * c.perProducer;
  if (c.mainQueue) {
    // Main-queue tasks run only while this thread runs the loop, so it pumps until every task has
    // finished or ten seconds pass.
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return finished.load() == total; }, 10s));
  } else {
    queue.sync([] {});  // everything queued before this has run
  }
  EXPECT_FALSE(overlapped.load());
  expectPerProducerOrder(seen, c.producers, c.perProducer);
}

INSTANTIATE_TEST_SUITE_P(Queues, QueueOrder,
                         ::testing::Values(OrderCase{"mainOneProducer", true, 1, 2000},
                                           OrderCase{"mainEightProducers", true, 8, 1000},
                                           OrderCase{"serialOneProducer", false, 1, 2000},
                                           OrderCase{"serialEightProducers", false, 8, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Task 1 queues task 3 while task 2 is already waiting, so the expected order is 1, 2, 3.
TEST_F(Dispatch, MainQueueTaskQueuedByATaskRunsAfterTheOnesBefore) {
  std::vector<int> order;
  Queue::main().async([&] {
    order.push_back(1);
    Queue::main().async([&] { order.push_back(3); });
  });
  Queue::main().async([&] { order.push_back(2); });
  loop().runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(Dispatch, SyncRunsOnTheQueueAndReturnsAfterIt) {
  Queue queue = Queue::serial("velto.test.sync");
  EXPECT_EQ(queue.label(), "velto.test.sync");
  EXPECT_TRUE(queue.isSerial());
  EXPECT_FALSE(queue.isCurrent());
  bool ran = false, current = false, inner = false;
  queue.sync([&] {
    current = queue.isCurrent();
    queue.sync([&] { inner = true; });  // inside its own queue: runs at once instead of deadlocking
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(current);
  EXPECT_TRUE(inner);

  // Main queue from the main thread runs at once; from another thread it waits for the loop.
  bool onMain = false;
  // Called on the main thread, sync runs the block at once without involving the loop.
  Queue::main().sync([&] { onMain = isMainThread(); });
  EXPECT_TRUE(onMain);
  std::atomic<bool> workerDone{false};
  bool ranOnMain = false;
  // The worker's sync blocks until the loop on this thread runs its block, so the loop is pumped
  // before the join; joining first would leave both threads waiting. The async afterwards sets the
  // flag that the loop waits for.
  std::thread worker([&] {
    Queue::main().sync([&] { ranOnMain = isMainThread(); });
    Queue::main().async([&] { workerDone = true; });
  });
  EXPECT_TRUE(loop().runUntil([&] { return workerDone.load(); }, 10s));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST_F(Dispatch, GlobalQueueRunsTasksAtOnce) {
  // Two tasks that each wait for the other finish only when they run side by side.
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  Group group;
  std::atomic<int> metEachOther{0};
  for (int i = 0; i < 2; ++i) {
    group.async(Queue::global(QoS::userInitiated), [&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++arrived;
      changed.notify_all();
      // wait_for returns false on timeout, so `metEachOther` counts only the tasks that saw the
      // other one arrive.
      if (changed.wait_for(lock, 10s, [&] { return arrived == 2; })) metEachOther.fetch_add(1);
    });
  }
  EXPECT_TRUE(group.wait(20s));
  EXPECT_EQ(metEachOther.load(), 2);
  EXPECT_FALSE(Queue::global().isSerial());
}

TEST_F(Dispatch, GroupNotifiesOnceWhenEveryTaskLeft) {
  Group group;
  std::atomic<int> done{0};
  int notified = 0;
  int doneAtNotify = -1;
  Queue serial = Queue::serial("velto.test.group");
  // Odd i goes to the serial queue and even i to a global one, 50 tasks each, so the group spans
  // both kinds of queue.
  for (int i = 0; i < 100; ++i) group.async(i % 2 ? serial : Queue::global(), [&] { done.fetch_add(1); });
  group.enter();  // a piece of work that isn't a task
  group.notify(Queue::main(), [&] {
    ++notified;
    doneAtNotify = done.load();
  });
  // A zero timeout only polls: the group still holds the manual enter, so it is not done.
  EXPECT_FALSE(group.wait(Duration::zero()));
  loop().runUntilIdle();
  // Even after all 100 tasks, the outstanding enter keeps the notify from firing.
  EXPECT_EQ(notified, 0);
  group.leave();
  // leave drops the count to zero; the notify block goes to the main queue, so the loop must run
  // for it.
  EXPECT_TRUE(loop().runUntil([&] { return notified > 0; }, 10s));
  // Running the loop again shows that no second notify was queued.
  loop().runUntilIdle();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(doneAtNotify, 100);
  EXPECT_TRUE(group.wait(Duration::zero()));

  // With nothing pending, notify runs at once.
  bool immediate = false;
  group.notify(Queue::main(), [&] { immediate = true; });
  loop().runUntilIdle();
  EXPECT_TRUE(immediate);
}

struct AfterCase {
  const char* name;
  bool mainQueue;
  Duration delay;
};

class After : public Dispatch, public ::testing::WithParamInterface<AfterCase> {};

TEST_P(After, NeverFiresEarlyAndFiresOnce) {
  const AfterCase& c = GetParam();
  Queue queue = c.mainQueue ? Queue::main() : Queue::serial("velto.test.after");
  std::atomic<int> runs{0};
  queue.after(c.delay, [&] { runs.fetch_add(1); });
  auto settle = [&] {
    // For the serial queue an empty sync returns only after the tasks queued before it, so a timer
    // task that fired has run before `runs` is read.
    if (!c.mainQueue) queue.sync([] {});
  };
  // A zero delay has no earlier instant to test, so the not-yet check is skipped.
  if (c.delay > 0ns) {
    // This stops one nanosecond short of the delay.
    loop().advance(c.delay - 1ns);
    settle();
    EXPECT_EQ(runs.load(), 0) << "fired before its time";
  }
  loop().advance(1ns);
  settle();
  EXPECT_EQ(runs.load(), 1);
  // Moving well past the deadline a second time catches a second firing.
  loop().advance(c.delay + 1s);
  settle();
  EXPECT_EQ(runs.load(), 1) << "fired twice";
}

INSTANTIATE_TEST_SUITE_P(Delays, After,
                         ::testing::Values(AfterCase{"mainZero", true, 0ns},
                                           AfterCase{"mainEightSeconds", true, 8s},
                                           AfterCase{"mainTenMinutes", true, 600s},
                                           AfterCase{"serialEightSeconds", false, 8s},
                                           AfterCase{"serialTenMinutes", false, 600s}),
                         [](const auto& info) { return std::string(info.param.name); });

// Delays of 30, 10, 20, 10 and 0 ms for ids 1 to 5 give 5 first, then 2 and 4 at 10 ms in the
// order they were queued, then 3, then 1.
TEST_F(Dispatch, AfterTasksRunInTimeOrderThenArrivalOrder) {
  std::vector<int> order;
  std::vector<foundation::Clock::TimePoint> ranAt;
  auto start = foundation::Clock::now();
  struct Item { int id; Duration delay; };
  for (Item item : {Item{1, 30ms}, Item{2, 10ms}, Item{3, 20ms}, Item{4, 10ms}, Item{5, 0ms}}) {
    Queue::main().after(item.delay, [&, item] {
      order.push_back(item.id);
      // Each task also checks that at least its own delay has passed since `start`.
      EXPECT_GE(foundation::Clock::now() - start, item.delay);
    });
  }
  loop().advance(1s);
  EXPECT_EQ(order, (std::vector<int>{5, 2, 4, 3, 1}));
}

TEST_F(Dispatch, AssertMainThreadAbortsElsewhere) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary,
  // which suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  assertMainThread("test");  // fine here
  // The expected message is the label passed in, followed by "must run on the main thread".
  EXPECT_DEATH(
      {
        std::thread other([] { assertMainThread("Dispatch.test"); });
        other.join();
      },
      "Dispatch.test must run on the main thread");
}

}  // namespace
}  // namespace dispatch
