// A fixture for tests of the engine bridge and its users: a started stand-in engine with its
// user-data folder in a fresh temporary folder, the engine counted as running, virtual time on
// the main run loop, and every process-wide table of the bridge empty.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/bridge_testing.h"
#include "host/host_globals.h"
#include "host/launch_sequence.h"
#include "host/profiles.h"
#include "host/velto_events.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace velto {
// Values print as their JSON text in test failures.
inline void PrintTo(const Value& value, std::ostream* out) { *out << JSONText(value); }
}  // namespace velto

namespace velto_host::testing {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    foundation::RunLoop::main().runUntilIdle();
    engine::testing::reset();
    ResetBridge();
    char pattern[] = "/tmp/velto-bridge-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    dataDirectory_ = folder_ + "/Chromium";
    if (startEngine_) startEngine();
  }

  void TearDown() override {
    foundation::RunLoop::main().runUntilIdle();
    engine::testing::reset();
    ResetBridge();
    VeltoLaunchSequence::shared().setEngineRunning(false);
    gDataDirectory.clear();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    foundation::Clock::useRealTime();
  }

  void startEngine() {
    engine_ = engine::testing::start({"Velto", "--user-data-dir=" + dataDirectory_});
    ASSERT_TRUE(engine_);
    VeltoLaunchSequence::shared().setEngineRunning(true);
    gDataDirectory = dataDirectory_;
    idle();
  }

  void idle() { foundation::RunLoop::main().runUntilIdle(); }

  // Loads a profile by name and answers it (null when it can't be had).
  engine::ProfileRef load(const std::string& name) {
    engine::ProfileRef result;
    bool ran = false;
    WithProfile(name, [&](engine::ProfileRef profile) {
      result = profile;
      ran = true;
    });
    idle();
    EXPECT_TRUE(ran) << name;
    return result;
  }

  // Every event the UI got, by full name, whatever its domain.
  void listenToAll(const std::vector<std::string>& domains) {
    for (const auto& domain : domains) {
      VeltoEvents::setSender([this](const std::string& name, const velto::Value& data) {
        uiEvents_.emplace_back(name, data);
      }, domain);
    }
  }

  std::vector<std::string> uiEventNames() const {
    std::vector<std::string> names;
    for (const auto& event : uiEvents_) names.push_back(event.first);
    return names;
  }

  static velto::Value json(const std::string& text) {
    auto parsed = velto::parseJSON(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : velto::Value();
  }

  bool startEngine_ = true;
  std::string folder_;
  std::string dataDirectory_;
  std::shared_ptr<engine::ZozuvIzirEngine> engine_;
  std::vector<std::pair<std::string, velto::Value>> uiEvents_;
};

}  // namespace velto_host::testing
