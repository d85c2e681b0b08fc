#include "shell/reports/diagnostics_info.h"

#include <gmock/gmock.h>

#include <cmath>

namespace {

TEST(DiagnosticsInfoTest, SizesAreReportedInTheirUnits) {
  EXPECT_EQ(DiagnosticsInfo::memoryGB(17179869184.0), 16);
  EXPECT_EQ(DiagnosticsInfo::memoryGB(12348030976.0), 12);  // 11.5 rounds away from zero
  EXPECT_DOUBLE_EQ(DiagnosticsInfo::freeDiskGB(1e12), 953.6);
  EXPECT_DOUBLE_EQ(DiagnosticsInfo::freeDiskGB(104857599.0), 0.0);
  EXPECT_EQ(DiagnosticsInfo::footprintMB(1572863), 1);
}

TEST(DiagnosticsInfoTest, TheProcessAndMachineAreRead) {
  velto::Value::Object hardware = DiagnosticsInfo::hardware();
  EXPECT_GE(hardware.find("memoryGB")->asInt(), 0);
  EXPECT_TRUE(hardware.find("chip")->isString());
  EXPECT_EQ(hardware.find("hardwareDecode")->asObject().size(), 4u);
  velto::Value::Object sample = DiagnosticsInfo::sample();
  // This test process holds at least its own code in memory, and the home folder's disk is there.
  EXPECT_TRUE(sample.find("footprintMB")->isInt());
  EXPECT_GT(sample.find("footprintMB")->asInt(), 0);
  EXPECT_GT(sample.find("cpuMs")->asDouble(), 0);
  ASSERT_TRUE(sample.contains("freeDiskGB"));
}

}  // namespace
