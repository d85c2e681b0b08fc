// The fixture of the AppKit stand-in's tests: the test thread is the main thread, time is
// virtual, and every test starts from a fresh application.
#pragma once

#include <gtest/gtest.h>

#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace appkit {

class AppKitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    testing::reset();
  }
  void TearDown() override {
    foundation::RunLoop::main().runUntilIdle();
    testing::reset();
    foundation::Clock::useRealTime();
  }
  static void runUntilIdle() { foundation::RunLoop::main().runUntilIdle(); }
  NSApplication& app() { return NSApplication::shared(); }
};

}  // namespace appkit
