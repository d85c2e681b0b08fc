#include "pages/profile_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "host/bridge_test_support.h"
#include "host/velto_services.h"
#include "platform/engine/engine_testing.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

class ProfileDataTest : public velto_host::testing::BridgeTest {
 protected:
  // The engine stand-in answers {"ok": false} for the kinds of data it doesn't keep ("siteData",
  // "formData"); a real engine clears them, so the two clearing steps get its success.
  void engineClearsEverything(int steps = 2) {
    for (int i = 0; i < steps; ++i) engine::testing::replaceNextReply("vc_browsing_data_clear", R"({"ok":true})");
  }

  // Runs up to 40 rounds, each an idle followed by 100 ms of run-loop time. That covers the zoom
  // step's 20 waits of 100 ms. It returns nullopt if the completion never came.
  std::optional<std::vector<std::string>> deleteDefault() {
    std::optional<std::vector<std::string>> failed;
    int completions = 0;
    ProfileData::deleteDefault([&](std::vector<std::string> names) {
      failed = std::move(names);
      ++completions;
    });
    for (int i = 0; i < 40 && !failed; ++i) {
      idle();
      if (!failed) foundation::RunLoop::main().advance(100ms);
    }
    idle();
    // The extra idle after completion gives a second call a chance to show up.
    EXPECT_LE(completions, 1);
    return failed;
  }

  std::map<std::string, int> callCounts() {
    std::map<std::string, int> counts;
    for (const auto& call : engine::testing::calls()) ++counts[call.function];
    return counts;
  }

  Value::Object call(const std::string& function, Value::Object args = {}) {
    Value::Object reply;
    // The reply stays an empty object if the service doesn't answer within one idle.
    VeltoServices::call(function, "", args, [&](Value::Object r) { reply = std::move(r); });
    idle();
    return reply;
  }
};

// Seeds one entry in several stores and checks each is present. After the run, the test checks
// that each store reads back empty.
TEST_F(ProfileDataTest, EmptiesEveryStoreOfThePersonalProfileAndReadsEachBack) {
  VeltoServices::savePassword("", "https://a.test", "ann", "pw", [](Value, std::optional<std::string>) {});
  VeltoServices::saveAddress(Value::Object{{"name", "Ann"}}, "", [](Value, std::optional<std::string>) {});
  VeltoServices::setZoom(1.5, "", "a.test");
  VeltoServices::setSiteSetting("block", "", "https://a.test", "camera");
  idle();
  // Each seed is checked first, so an empty listing afterwards shows that the deletion worked.
  ASSERT_FALSE(call("vc_passwords_list")["passwords"].asArray().empty());
  ASSERT_FALSE(call("vc_zoom_list")["levels"].asObject().empty());
  ASSERT_FALSE(call("vc_site_settings_origins")["origins"].asArray().empty());

  // Extensions are disabled, not removed, and one the user may not modify stays enabled.
  engine::testing::replaceNextReply(
      "vc_extensions_list",
      R"({"extensions":[{"id":"a","enabled":true},{"id":"b","enabled":true,"mayModify":false},{"id":"c","enabled":false}]})");
  // The first queued listing is filtered down to a alone. This second one feeds the confirming
  // read, where b is filtered out, so the extensions step succeeds.
  engine::testing::replaceNextReply("vc_extensions_list",
                                    R"({"extensions":[{"id":"b","enabled":true,"mayModify":false}]})");

  engineClearsEverything();
  auto failed = deleteDefault();
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, std::vector<std::string>{});
  EXPECT_TRUE(call("vc_passwords_list")["passwords"].asArray().empty());
  EXPECT_TRUE(call("vc_autofill_addresses")["addresses"].asArray().empty());
  EXPECT_TRUE(call("vc_zoom_list")["levels"].asObject().empty());
  EXPECT_TRUE(call("vc_site_settings_origins")["origins"].asArray().empty());
  std::vector<std::string> disabled;
  for (const auto& c : engine::testing::calls())
    if (c.function == "vc_extensions_set_enabled") disabled.push_back(c.argsJSON);
  // Only a is disabled: b may not be modified, and c was already off.
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_THAT(disabled[0], ::testing::HasSubstr("\"id\":\"a\""));
}

// With nothing stored, each step reads its list once before clearing and once to confirm.
TEST_F(ProfileDataTest, WithNothingStoredEveryStepSucceedsAfterReadingItsListTwice) {
  engineClearsEverything();
  auto failed = deleteDefault();
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, std::vector<std::string>{});
  auto counts = callCounts();
  // The never-save origins and the passwords are each read twice within the single passwords step.
  for (const char* listing : {"vc_passwords_list", "vc_passwords_exceptions", "vc_autofill_addresses",
                              "vc_autofill_cards", "vc_extensions_list", "vc_site_settings_origins"})
    EXPECT_EQ(counts[listing], 2) << listing;
  // One clear comes from the first step and one from the autocomplete step.
  EXPECT_EQ(counts["vc_browsing_data_clear"], 2);
}

TEST_F(ProfileDataTest, TheStepsThatLeaveDataBehindAreNamedInStepOrder) {
  // A password listing without its list fails the step, yet the never-save sites are released.
  engine::testing::replaceNextReply("vc_passwords_list", "{}");
  engine::testing::replaceNextReply("vc_passwords_exceptions", R"({"origins":["https://never.test"]})");
  // A zoom level that never goes: the step gives up after twenty waits.
  for (int i = 0; i < 22; ++i) engine::testing::replaceNextReply("vc_zoom_list", R"({"levels":{"a.test":2}})");

  engineClearsEverything();
  auto failed = deleteDefault();
  ASSERT_TRUE(failed);
  // The passwords step fails because its listing has no list. The zoom step fails because the
  // level never goes.
  EXPECT_EQ(*failed, (std::vector<std::string>{"passwords", "zoom levels"}));
  auto counts = callCounts();
  EXPECT_EQ(counts["vc_passwords_allow"], 1);
  // With 21 checks counted from attempt 0 to 20, all 22 queued replies are used.
  EXPECT_EQ(counts["vc_zoom_list"], 22);  // the first read, then 21 checks
}

TEST_F(ProfileDataTest, AConfirmingReadThatFailsCountsAsDataLeft) {
  // The engine can't list site settings on the second read: nothing shows they are gone.
  engine::testing::replaceNextReply("vc_site_settings_origins", R"({"origins":[]})");
  // An empty first read means nothing is reset, yet the failed second read still fails the step.
  engine::testing::replaceNextReply("vc_site_settings_origins", R"({"error":"busy"})");
  // This error reply is queued first, so the first step gets it. engineClearsEverything(1) then
  // covers the autocomplete step.
  engine::testing::replaceNextReply("vc_browsing_data_clear", R"({"error":"busy"})");
  engineClearsEverything(1);
  auto failed = deleteDefault();
  ASSERT_TRUE(failed);
  // Failures are listed in step order, with the first step ahead of site settings.
  EXPECT_EQ(*failed, (std::vector<std::string>{"history, cookies and cache", "site settings"}));
}

}  // namespace
