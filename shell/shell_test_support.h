// What the shell's tests share: a fixture on the virtual-time main loop that starts from an empty
// bus, inbox and lifetime registry, and a record of the events a UI runtime emits.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/ui_runtime.h"
#include "shell/host_services.h"
#include "shell/shell_testing.h"

namespace shell::testing {

class ShellTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
    shell::testing::reset();
    ShellHostServices::install(nullptr, nullptr);
  }
  void TearDown() override {
    loop().runUntilIdle();
    shell::testing::reset();
    ShellHostServices::install(nullptr, nullptr);
    appkit::testing::reset();
    VirtualTimeTest::TearDown();
  }
};

struct Emitted {
  std::string module, event;
  velto::Value body;
  uint64_t generation;  // of the runtime run current when it was emitted
};

// Every module event the runtime lets through to the UI.
struct EventRecord {
  std::mutex lock;
  std::vector<Emitted> events;
  void attach(modules::UIRuntime& runtime) {
    runtime.setEventSink([this, &runtime](const std::string& m, const std::string& e, const velto::Value& body) {
      std::lock_guard guard(lock);
      events.push_back({m, e, body, runtime.generation()});
    });
  }
  std::vector<Emitted> named(const std::string& event) {
    std::lock_guard guard(lock);
    std::vector<Emitted> out;
    for (const auto& e : events)
      if (e.event == event) out.push_back(e);
    return out;
  }
};

}  // namespace shell::testing
