// The notification answers all profiles share for an origin, and when a change is announced.
#include <gtest/gtest.h>

#include "platform/webkit/features_testing.h"
#include "webkit/webkit_notifications.h"
#include "webkit/webkit_notifications_testing.h"
#include "webkit/webkit_permissions.h"
#include "webkit/webkit_stores.h"
#include "webkit/webkit_transfers.h"

namespace {

TEST(WebKitNotificationPolicy, EveryConsideredProfileMustAllow) {
  using Granted = std::map<std::string, std::map<std::string, bool>>;
  const std::string o = "https://a.test";
  struct Case {
    const char* name;
    Granted granted;
    std::set<std::string> profiles;
    std::optional<bool> expected;
  } cases[] = {
      {"nobody answered", {}, {"", "Work"}, std::nullopt},
      {"nobody is considered", {}, {}, std::nullopt},
      {"one allows, another never answered", {{"", {{o, true}}}}, {"Work"}, false},
      {"one allows, one denies", {{"", {{o, true}}}, {"Work", {{o, false}}}}, {}, false},
      {"both allow", {{"", {{o, true}}}, {"Work", {{o, true}}}}, {}, true},
      {"answers of other origins only", {{"", {{"https://b.test", true}}}}, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WebKitNotificationPolicy::shared(c.granted, o, c.profiles), c.expected) << c.name;
}

// The notifications of stores of their own, and what they announce.
class WebKitNotificationRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    webkit_notifications::testing::onAnnounce() = [this](bool allowed, const std::string& origin) {
      heard.emplace_back(allowed, origin);
    };
  }
  void TearDown() override { webkit_notifications::testing::onAnnounce() = nullptr; }
  WebKitStores stores;
  WebKitTransfers transfers;
  WebKitPermissions permissions{stores, transfers};
  std::shared_ptr<WebKitNotifications> notifications =
      std::make_shared<WebKitNotifications>(stores, transfers, [this]() -> WebKitPermissions& { return permissions; });
  std::vector<std::pair<bool, std::string>> heard;
};

TEST_F(WebKitNotificationRecord, ANoteAnnouncesOnlyAChangeAndNeverForPrivateOrForgottenProfiles) {
  const std::string o = "https://a.test";
  notifications->note(true, "", o);
  notifications->note(true, "", o);
  notifications->note(true, "incognito", o);
  EXPECT_EQ(heard, (std::vector<std::pair<bool, std::string>>{{true, o}}));
  notifications->note(false, "Work", o);  // the shared answer turns to a deny
  notifications->note(std::nullopt, "Work", o);
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_FALSE(heard[1].first);
  // Work keeps its (now empty) map, so it still takes part without allowing.
  EXPECT_FALSE(heard[2].first);
  EXPECT_EQ(notifications->granted().at("").at(o), true);
  EXPECT_FALSE(notifications->granted().count("incognito"));

  notifications->forgetProfile("");
  EXPECT_FALSE(notifications->granted().count(""));
  EXPECT_EQ(heard.back(), std::make_pair(false, o));  // its origins are announced again
  size_t before = heard.size();
  notifications->note(true, "", o);
  notifications->note(true, "incognito@", o);
  EXPECT_EQ(heard.size(), before);
}

TEST_F(WebKitNotificationRecord, WithoutWorkerDelegatesOnlyAnsweringProfilesTakePart) {
  notifications->note(true, "", "https://a.test");
  auto store = webkit::WKWebsiteDataStore::nonPersistent();
  // WebKitGTK has no delegate to attach: nothing changes.
  notifications->attachWorkers(store, "Work");
  EXPECT_EQ(heard.size(), 1u);
  // Where a delegate can be attached, its profile takes part without an answer: not allowed.
  webkit::testing::setFeatureAvailable("workerNotifications", true);
  notifications->attachWorkers(store, "Work");
  notifications->attachWorkers(store, "Work");
  webkit::testing::setFeatureAvailable("workerNotifications", std::nullopt);
  EXPECT_EQ(heard, (std::vector<std::pair<bool, std::string>>{{true, "https://a.test"}, {false, "https://a.test"}}));
}

}  // namespace
