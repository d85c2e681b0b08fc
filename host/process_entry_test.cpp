/*
 * Checks ExpandDataDirectoryVariable against a table of values, rewriting VELTO_DATA_DIR in the
 * real process environment. The fixture saves the variable before each test and restores it
 * afterwards, unsetting it when it was absent.
 */
#include "host/process_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/data_folders.h"
#include "platform/foundation/process_info.h"

namespace {

// Keeps the process's VELTO_DATA_DIR as it was before the test.
class LaunchEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = process().environmentValue("VELTO_DATA_DIR"); }
  void TearDown() override {
    if (saved_) {
      // An absent variable is unset again rather than written as empty, so later tests still see
      // it missing.
      process().setEnvironmentValue("VELTO_DATA_DIR", *saved_);
    } else {
      process().unsetEnvironmentValue("VELTO_DATA_DIR");
    }
  }
  static foundation::ProcessInfo& process() { return foundation::ProcessInfo::processInfo(); }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LaunchEntryTest, OnlyTheUsersOwnTildeIsExpandedInTheEnvironment) {
  const std::string home = velto_host::HomeDirectory();
  struct Case {
    const char* given;
    std::string written;
  };
  // Only exactly "~" or a leading "~/" is rewritten: "~x" and "~root/data" match neither, a tilde
  // later in the path is left alone, and an empty value stays empty.
  const Case cases[] = {
      {"~", home},
      {"~/scratch/data", home + "/scratch/data"},
      {"~root/data", "~root/data"},  // another user's folder is the configuration's business
      {"relative/data", "relative/data"},
      {"/abs/~/data", "/abs/~/data"},
      {"~x", "~x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    process().setEnvironmentValue("VELTO_DATA_DIR", c.given);
    velto_host::ExpandDataDirectoryVariable();
    EXPECT_EQ(process().environmentValue("VELTO_DATA_DIR"), c.written) << c.given;
  }

  // With the variable unset, the function returns without writing, so it stays absent.
  process().unsetEnvironmentValue("VELTO_DATA_DIR");
  velto_host::ExpandDataDirectoryVariable();
  EXPECT_EQ(process().environmentValue("VELTO_DATA_DIR"), std::nullopt);
}

}  // namespace
