// Tests of real WebKit pages: the common start of their fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/appkit/testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/display.h"
#include "webkit/webkit_stores_testing.h"
#include "webkit/webkit_tab_history.h"

namespace webkit_stores::testing {

// Starts a test on the main thread in real time with a fresh application (so panels are the
// test's to answer) and a new folder "<prefix>-<pid>-<test>" in the temporary folder, whose
// "stores" folder holds the test's stores. Answers the display's error, if it can't open.
inline std::optional<std::string> startPageTest(const std::string& prefix, std::filesystem::path& folder) {
  dispatch::adoptMainThread();
  foundation::Clock::useRealTime();
  appkit::testing::reset();
  if (auto error = webkit::Display::open()) return error;
  folder = std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "stores");
  storesFolder() = (folder / "stores").string();
  // Tab history files too stay in the test's folder.
  WebKitTabHistory::testingDataFolder() = (folder / "data").string();
  return std::nullopt;
}

}  // namespace webkit_stores::testing
