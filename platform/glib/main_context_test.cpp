#include "platform/glib/main_context.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;

// A source GLib dispatches fires inside the main run loop's own wait, and a task queued from
// another thread still wakes that wait at once.
TEST(GLibMainContext, SourcesFireWhileTheRunLoopWaitsAndQueuedTasksStillWakeIt) {
  dispatch::adoptMainThread();
  glib::driveDefaultContext();
  glib::driveDefaultContext();  // twice changes nothing
  EXPECT_TRUE(glib::isDefaultContextDriven());
  bool fired = false;
  g_timeout_add(20, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &fired);
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return fired; }, 5s));

  bool ran = false;
  auto begun = std::chrono::steady_clock::now();
  std::thread other([&] { dispatch::Queue::main().async([&] { ran = true; }); });
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return ran; }, 5s));
  other.join();
  // Not held for the pump's one-second cap.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 900ms);
}

}  // namespace
