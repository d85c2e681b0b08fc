/*
 * Checks ProcessInfo against the real process. Environment changes must show both through
 * ProcessInfo and through getenv, and $HOME is set, removed and then restored to its earlier
 * value. The process-name check expects the test binary's file name.
 */
#include "platform/foundation/process_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace foundation {
namespace {

TEST(ProcessInfo, EnvironmentReadsAndChangesTheRealOne) {
  ProcessInfo& info = ProcessInfo::processInfo();
  // The value holds '=' so that the split at the first '=' in environment() is exercised.
  info.setEnvironmentValue("VELTO_FOUNDATION_TEST", "a=b");
  EXPECT_EQ(info.environmentValue("VELTO_FOUNDATION_TEST"), "a=b");
  EXPECT_STREQ(::getenv("VELTO_FOUNDATION_TEST"), "a=b");
  EXPECT_EQ(info.environment().at("VELTO_FOUNDATION_TEST"), "a=b");
  info.unsetEnvironmentValue("VELTO_FOUNDATION_TEST");
  EXPECT_EQ(info.environmentValue("VELTO_FOUNDATION_TEST"), std::nullopt);
  EXPECT_EQ(info.environment().count("VELTO_FOUNDATION_TEST"), 0u);
}

TEST(ProcessInfo, HomeArgumentsAndNames) {
  ProcessInfo& info = ProcessInfo::processInfo();
  std::optional<std::string> home = info.environmentValue("HOME");
  info.setEnvironmentValue("HOME", "/tmp/velto-home");
  EXPECT_EQ(info.homeDirectory(), "/tmp/velto-home");
  info.unsetEnvironmentValue("HOME");
  EXPECT_FALSE(info.homeDirectory().empty());  // from the password database
  // Restored only if $HOME was set before the test; otherwise it stays unset.
  if (home) info.setEnvironmentValue("HOME", *home);

  const char* argv[] = {"Velto", "--velto-background", nullptr};
  // argc is 2, so the trailing nullptr is never read.
  info.setArguments(2, argv);
  EXPECT_EQ(info.arguments(), (std::vector<std::string>{"Velto", "--velto-background"}));

  EXPECT_EQ(info.processIdentifier(), ::getpid());
  EXPECT_EQ(info.processName(), "velto_foundation_tests");
  EXPECT_FALSE(info.hostName().empty());
}

}  // namespace
}  // namespace foundation
