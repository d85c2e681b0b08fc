// The fixture of the diagnostics tests: virtual time on the test thread as the main thread, a
// fresh application, a background instance with its own scratch data folder, and the guards
// installed (once per process, as in the program).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/diagnostics/activation_guards.h"
#include "host/diagnostics/activation_log.h"
#include "host/diagnostics/diagnostics_testing.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace velto_host::diagnostics {

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    appkit::testing::reset();
    folder_ = std::filesystem::temp_directory_path() /
              ("velto-diagnostics-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    testing::setBackground(true);
    testing::setDataFolder(folder_.string());
    testing::setStackSymbols(nullptr);
    // The guards' launch sweep empties the app's upload-copy root below the data home: a data home
    // of this process's own, never the user's.
    static const bool dataHome = [] {
      auto home = std::filesystem::temp_directory_path() / ("velto-diagnostics-" + std::to_string(::getpid()) + "-share");
      return ::setenv("XDG_DATA_HOME", home.c_str(), 1) == 0;
    }();
    ASSERT_TRUE(dataHome);
    InstallActivationGuardsEarly();
  }
  void TearDown() override {
    SetAppActive(false);
    foundation::RunLoop::main().runUntilIdle();
    FlushActivationLog();
    testing::setStackSymbols(nullptr);
    appkit::testing::reset();
    foundation::Clock::useRealTime();
    std::filesystem::remove_all(folder_);
  }
  static void runUntilIdle() { foundation::RunLoop::main().runUntilIdle(); }
  static foundation::RunLoop& loop() { return foundation::RunLoop::main(); }

  // The activation log's messages without their dates (stack lines keep their indent).
  std::vector<std::string> logLines() {
    FlushActivationLog();
    std::vector<std::string> lines;
    std::ifstream in(folder_ / "activation.log");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("    ", 0) == 0) continue;
      lines.push_back(line.size() > 26 ? line.substr(26) : line);
    }
    return lines;
  }

  std::filesystem::path folder_;
};

}  // namespace velto_host::diagnostics
