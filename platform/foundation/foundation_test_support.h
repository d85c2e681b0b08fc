// A fixture for tests that run on the main run loop in virtual time: the test's thread is the main
// thread, the clock stands still until the test moves it, and nothing of one test leaks into the next.
#pragma once

#include <gtest/gtest.h>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace foundation::testing {

class VirtualTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    Clock::useVirtualTime();
    RunLoop::main().runUntilIdle();
  }
  void TearDown() override {
    RunLoop::main().runUntilIdle();
    Clock::useRealTime();
  }
  RunLoop& loop() { return RunLoop::main(); }
};

}  // namespace foundation::testing
