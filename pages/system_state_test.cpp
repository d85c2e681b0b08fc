/*
 * Tests SystemState against a temporary directory tree under /tmp that is laid out like /sys and
 * /proc, with virtual time driving the main run loop for the polling test. The snapshot helper
 * builds a fresh probe at those roots on every call, so each check reads the files as they are at
 * that moment.
 */
#include "pages/system_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

namespace fs = std::filesystem;
using velto::Value;

class SystemStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes this thread the main queue's thread, so that polls run when the main loop advances.
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    char pattern[] = "/tmp/velto-sys-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the created path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "sys/class/power_supply");
    fs::create_directories(root_ / "proc");
  }
  void TearDown() override {
    // Runs anything still queued before the clock goes back to real time and the tree is removed.
    foundation::RunLoop::main().runUntilIdle();
    foundation::Clock::useRealTime();
    fs::remove_all(root_);
  }
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    // Each file ends in a newline, which firstLine drops.
    std::ofstream(root_ / relative) << text << "\n";
  }
  void supply(const std::string& name, std::map<std::string, std::string> files) {
    for (const auto& [file, text] : files) write("sys/class/power_supply/" + name + "/" + file, text);
  }
  Value::Object snapshot() { return pages::SystemState((root_ / "sys").string(), (root_ / "proc").string()).snapshot(); }

  fs::path root_;
};

TEST_F(SystemStateTest, AMachineWithNeitherBatteryNorPressureInformation) {
  Value::Object s = snapshot();
  EXPECT_EQ(s["onBattery"], Value(false));
  EXPECT_TRUE(s["batteryLevel"].isNull());
  EXPECT_EQ(s["memoryPressure"], Value("unknown"));
  EXPECT_EQ(s["lowPowerMode"], Value(false));
  // This comes from sysconf, not from the tree, so it is positive on any host.
  EXPECT_GT(s["physicalMemory"].asDouble(), 0);
}

TEST_F(SystemStateTest, TheInternalBatteryGivesTheLevelAndDischargingWithoutMainsIsOnBattery) {
  supply("AC", {{"type", "Mains"}, {"online", "0"}});
  supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "30"}, {"energy_full", "40"}});
  // Without its "Device" scope this battery would sort after BAT0, and its 1 of 100 would replace
  // 0.75.
  supply("hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "5"},
                       {"charge_now", "1"}, {"charge_full", "100"}});
  Value::Object s = snapshot();
  EXPECT_EQ(s["onBattery"], Value(true));
  EXPECT_DOUBLE_EQ(s["batteryLevel"].asDouble(), 0.75);

  // supply writes only the named files, so AC keeps its type.
  supply("AC", {{"online", "1"}});
  EXPECT_EQ(snapshot()["onBattery"], Value(false));
  // A full capacity of 0 gives no level; charge counters stand in for energy ones.
  supply("BAT0", {{"energy_full", "0"}});
  EXPECT_TRUE(snapshot()["batteryLevel"].isNull());
  // With energy_now gone, both values come from the charge files: 1 of 4 gives 0.25.
  fs::remove(root_ / "sys/class/power_supply/BAT0/energy_now");
  supply("BAT0", {{"charge_now", "1"}, {"charge_full", "4"}});
  EXPECT_DOUBLE_EQ(snapshot()["batteryLevel"].asDouble(), 0.25);
}

TEST_F(SystemStateTest, PressureFromTheStallAverages) {
  struct Case {
    const char* text;
    const char* pressure;
  } cases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0", "normal"},
      {"some avg10=12.50 avg60=3.00 avg300=1.00 total=9\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=1", "warning"},
      {"some avg10=40.00 avg60=3.00 avg300=1.00 total=9\nfull avg10=25.00 avg60=0.00 avg300=0.00 total=1", "critical"},
      {"some avg10=", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(pages::SystemState::pressureOf(c.text), c.pressure) << c.text;
  write("proc/pressure/memory", cases[1].text);
  EXPECT_EQ(snapshot()["memoryPressure"], Value("warning"));
}

TEST_F(SystemStateTest, TheHandlerHearsEachChangeOnceAndNothingWhenNothingChanged) {
  pages::SystemState state((root_ / "sys").string(), (root_ / "proc").string());
  std::vector<Value::Object> heard;
  state.setChangeHandler([&](const Value::Object& s) { heard.push_back(s); });
  state.start();
  // The second start does nothing.
  state.start();
  foundation::RunLoop::main().advance(pages::SystemState::pollInterval * 3);
  // Three polls with nothing changed call the handler zero times.
  EXPECT_TRUE(heard.empty());
  write("sys/firmware/acpi/platform_profile", "low-power");
  foundation::RunLoop::main().advance(pages::SystemState::pollInterval * 3);
  // Once last_ holds the low-power snapshot, later polls see no change, so the handler runs
  // exactly once.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["lowPowerMode"], Value(true));
}

}  // namespace
