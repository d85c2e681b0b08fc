// A fixture for tests that need the engine's built-in blocker running: the bridge fixture with
// the blocker's extension installed in its data folder, the personal profile loaded and its
// blocker settled. A fixture adds other extensions in addExtensions and prepares the profile in
// prepareProfile, both before the profile loads.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "host/bridge_test_support.h"
#include "host/content_blocker.h"
#include "host/content_blocker_testing.h"

namespace velto_host::testing {

class SettledBlockerTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    std::string extension = folder_ + "/Extensions/ublock";
    std::filesystem::create_directories(extension);
    std::ofstream(extension + "/manifest.json")
        << R"({"name": "blocker", "version": "1.61.0", "velto_stand_in_id": "fajbdaomknpkicfjcpipdmcpoamdmilh"})";
    addExtensions(folder_ + "/Extensions");
    velto_content_blocker::testing::setExtensionFolder(extension);
    prepareProfile(engine_->defaultProfile()->path());
    load("");
    LoadContentBlocker("");  // as the engine delegate does once the engine started
    idle();
    foundation::RunLoop::main().advance(std::chrono::seconds(2));  // the profile settles 1.5 s after it loaded
    idle();
    ASSERT_TRUE(velto_content_blocker::IsDefaultSettled());
  }
  // Other extensions beside the blocker's, in the data folder's "Extensions".
  virtual void addExtensions(const std::string&) {}
  virtual void prepareProfile(const std::string&) {}
  void TearDown() override {
    velto_content_blocker::testing::setExtensionFolder(std::nullopt);
    BridgeTest::TearDown();
  }
};

}  // namespace velto_host::testing
