/*
 * Checks ModuleLifetime's ordering on a virtual-time main queue: when a teardown runs and how
 * often, replacement by class, and deferred work gated by the lifetime's lock and liveness.
 */
#include "shell/module_lifetime.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/module.h"
#include "shell/shell_testing.h"

namespace {

// Each N is a distinct module class, so Probe<1> and Probe<2> owners never replace each other's
// lifetimes.
template <int N>
class Probe : public modules::Module {
 public:
  modules::ModuleDefinition definition() override { return {}; }
};

class ModuleLifetimeTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    shell::testing::reset();
  }
  void TearDown() override {
    shell::testing::reset();
    VirtualTimeTest::TearDown();
  }
};

TEST_F(ModuleLifetimeTest, TeardownRunsOnceOnALaterTurnOfTheMainQueue) {
  Probe<1> owner;
  auto lifetime = ModuleLifetime::make();
  int teardowns = 0;
  lifetime->begin(owner, [&] { ++teardowns; });
  EXPECT_TRUE(lifetime->isAlive());
  lifetime->end();
  EXPECT_FALSE(lifetime->isAlive());
  EXPECT_EQ(teardowns, 0) << "never inside end()";
  // Repeated end() calls, before or after the queue runs, schedule no second teardown.
  lifetime->end();
  loop().runUntilIdle();
  EXPECT_EQ(teardowns, 1);
  lifetime->end();
  loop().runUntilIdle();
  EXPECT_EQ(teardowns, 1);
}

TEST_F(ModuleLifetimeTest, ANewInstanceEndsThePreviousOneOfItsClassOnly) {
  Probe<1> first, second;
  Probe<2> other;
  auto firstLife = ModuleLifetime::make(), secondLife = ModuleLifetime::make(), otherLife = ModuleLifetime::make();
  std::vector<std::string> ran;
  firstLife->begin(first, [&] { ran.push_back("first teardown"); });
  otherLife->begin(other, [&] { ran.push_back("other teardown"); });
  firstLife->onMain([&] { ran.push_back("first deferred"); });  // not reached before the next begin
  secondLife->begin(second, [&] { ran.push_back("second teardown"); });
  secondLife->onMain([&] { ran.push_back("second deferred"); });
  loop().runUntilIdle();
  // second's begin ended first and queued its teardown after first's deferred work. That work then
  // found first dead and was dropped, while other, of another class, was never ended.
  EXPECT_EQ(ran, (std::vector<std::string>{"first teardown", "second deferred"}));
  EXPECT_FALSE(firstLife->isAlive());
  EXPECT_TRUE(secondLife->isAlive());
  EXPECT_TRUE(otherLife->isAlive());

  // A teardown given to a lifetime that has ended is never run.
  Probe<3> late;
  auto ended = ModuleLifetime::make();
  // Ending before begin leaves alive false, so begin stores the teardown but no end() will ever
  // take it.
  ended->end();
  ended->begin(late, [&] { ran.push_back("late teardown"); });
  loop().runUntilIdle();
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(ModuleLifetimeTest, DeferredWorkRunsUnderTheLockOnlyWhileAlive) {
  Probe<1> owner;
  auto lifetime = ModuleLifetime::make();
  lifetime->begin(owner, nullptr);
  bool ran = false, lockedElsewhere = true;
  lifetime->onMain([&] {
    ran = true;
    // Another thread can't take the lock while the work runs.
    std::thread probe([&] {
      lockedElsewhere = !lifetime->lock().try_lock();
      if (!lockedElsewhere) lifetime->lock().unlock();
    });
    probe.join();
  });
  loop().runUntilIdle();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(lockedElsewhere);

  // Work queued before end() runs only after it, finds the lifetime dead and is skipped.
  bool late = false;
  lifetime->onMain([&] { late = true; });
  lifetime->end();
  loop().runUntilIdle();
  EXPECT_FALSE(late);
}

}  // namespace
