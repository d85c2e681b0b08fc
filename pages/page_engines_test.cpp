#include "pages/page_engines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "pages/webkit_side.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/user_defaults.h"

namespace {

using namespace std::chrono_literals;
using pages::PageEngines::owner;
using velto::Value;

// The WebKit side as the page engines see it: answers set by the test, every call recorded,
// completions held until the test lets them go.
class WebKitDouble : public pages::WebKitSide {
 public:
  bool started = false;
  bool onDisk = false;
  bool deletes = true;
  Value::Array allowances;
  std::optional<std::string> clearError;
  bool holdClear = false;
  std::function<void()> heldClear;
  std::vector<std::string> log;

  bool hubStarted() const override { return started; }
  void resolvePermission(const std::string& id, const std::string& result, bool remember) override {
    log.push_back("permission " + id + " " + result + (remember ? " remember" : ""));
  }
  void resolveExternalApp(const std::string& id, bool open, bool) override {
    log.push_back("externalApp " + id + (open ? " open" : ""));
  }
  void downloadCommand(const std::string& command, const std::string& id) override {
    log.push_back("download " + command + " " + id);
  }
  Value::Array externalAppAllowances(const std::string&) override { return allowances; }
  void removeExternalAppAllowance(const std::string&, const std::string& origin, const std::string&) override {
    log.push_back("removeAllowance " + origin);
  }
  void siteSettings(const std::string&, const std::string&, std::function<void(Value::Object)> done) override {
    done(Value::Object{{"camera", Value::Object{{"value", "ask"}, {"isDefault", true}}}});
  }
  void setSiteSetting(const std::string&, const std::string&, const std::string& kind,
                      const std::string& value) override {
    log.push_back("setSiteSetting " + kind + " " + value);
  }
  void clearSiteData(const std::string&, const std::string& host, std::function<void(Value::Object)> done) override {
    log.push_back("clearSiteData " + host);
    done(Value::Object{{"cookies", true}, {"storage", false}});
  }
  void prepareTransfer(const std::string& key) override { log.push_back("prepare " + key); }
  void releaseTransfer(const std::string& key) override { log.push_back("release " + key); }
  void clearBrowsingData(const std::string& profile, const std::vector<std::string>&, double,
                         std::function<void(std::optional<std::string>)> done) override {
    log.push_back("clearBrowsingData " + profile);
    auto error = clearError;
    if (holdClear) {
      heldClear = [done, error] { done(error); };
      return;
    }
    done(error);
  }
  std::string storeIdentifier(const std::string&) override { return "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"; }
  bool storeOnDisk(const std::string&) override {
    log.push_back("storeOnDisk");
    return onDisk;
  }
  void forgetNotifications(const std::string& profile) override { log.push_back("forgetNotifications " + profile); }
  void deleteProfileData(const std::string& profile, std::function<void(bool)> done) override {
    log.push_back("deleteProfileData " + profile);
    done(deletes);
  }
};

class PageEnginesTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    foundation::UserDefaults::setStandardSuitePath(folder_ + "/defaults.json");
    pages::WebKitSide::install(side_);
  }
  void TearDown() override {
    pages::WebKitSide::install(nullptr);
    BridgeTest::TearDown();
  }
  std::shared_ptr<WebKitDouble> side_ = std::make_shared<WebKitDouble>();
};

TEST_F(PageEnginesTest, IdsThatBeginWithTheWebKitPrefixBelongToWebKitAndEveryOtherToChromium) {
  for (const char* id : {"wk-", "wk-download-12", "wk-permission-1", "wk-n3"})
    EXPECT_EQ(&owner(id), &pages::PageEngines::webKit()) << id;
  for (const char* id : {"", "download-wk-1", " wk-1", "WK-download-1", "wk", "w"})
    EXPECT_EQ(&owner(id), &pages::PageEngines::chromium()) << id;

  owner("wk-download-4").downloadCommand("pause", "wk-download-4");
  owner("wk-permission-2").resolvePermission("wk-permission-2", "accept", true);
  owner("p-1").resolvePermission("p-1", "deny", false);
  EXPECT_EQ(side_->log, (std::vector<std::string>{"download pause wk-download-4", "permission wk-permission-2 accept remember"}));
  EXPECT_THAT(engine::testing::engineRequests(), ::testing::Contains(::testing::HasSubstr("resolvePermission p-1 deny")));
}

TEST_F(PageEnginesTest, AllowancesOfBothEnginesAreMergedByOriginAndScheme) {
  engine::testing::replaceNextReply(
      "vc_external_apps_allowances",
      R"({"allowances":[{"origin":"https://a.test","scheme":"zoom","app":"Chromium's"},{"scheme":"mailto"}]})");
  side_->allowances = {
      Value::Object{{"origin", "https://a.test"}, {"scheme", "zoom"}, {"app", "WebKit's"}},
      Value::Object{{"scheme", "mailto"}, {"app", "same key as Chromium's second"}},
      Value::Object{{"origin", "https://b.test"}, {"scheme", "zoom"}, {"app", "first"}},
      Value::Object{{"origin", "https://b.test"}, {"scheme", "zoom"}, {"app", "second"}},
  };
  std::optional<Value::Array> merged;
  pages::PageEngines::externalAppAllowances("", [&](Value::Array list) { merged = std::move(list); });
  idle();
  ASSERT_TRUE(merged);
  std::vector<std::string> apps;
  for (const auto& a : *merged) apps.push_back(a.asObject().find("app") ? a["app"].asString() : "-");
  EXPECT_EQ(apps, (std::vector<std::string>{"Chromium's", "-", "first", "second"}));
  EXPECT_EQ(pages::PageEngines::mergeKey(Value::Object{{"scheme", "mailto"}}), "nil|mailto");

  // A Chromium reply that isn't a list of objects counts as no allowances.
  engine::testing::replaceNextReply("vc_external_apps_allowances", R"({"allowances":[{"scheme":"x"}, 3]})");
  side_->allowances = {Value::Object{{"scheme", "x"}}};
  pages::PageEngines::externalAppAllowances("", [&](Value::Array list) { merged = std::move(list); });
  idle();
  EXPECT_EQ(merged->size(), 1u);
}

TEST_F(PageEnginesTest, ClearingBrowsingDataReportsTheFirstErrorToArriveFromEitherEngine) {
  side_->started = true;
  auto clear = [&] {
    std::optional<std::optional<std::string>> result;
    pages::PageEngines::clearBrowsingData("", {"history"}, 0, [&](std::optional<std::string> e) { result = e; });
    return result;
  };
  const std::string chromiumFailed = "Some browsing data could not be cleared.";

  // Chromium fails, WebKit succeeds first or last: the failure is what the caller hears.
  for (bool webKitLast : {false, true}) {
    side_->holdClear = webKitLast;
    engine::testing::replaceNextReply("vc_browsing_data_clear", "{\"ok\":false}");
    auto result = clear();
    idle();
    if (webKitLast) {
      EXPECT_FALSE(result);
      side_->heldClear();
      idle();
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, chromiumFailed) << webKitLast;
  }

  // Both fail: the error that arrived first.
  side_->holdClear = false;
  side_->clearError = "WebKit failed";
  engine::testing::delayNextReply("vc_browsing_data_clear", 50ms);
  engine::testing::replaceNextReply("vc_browsing_data_clear", "{\"error\":\"engine failed\"}");
  auto first = clear();
  foundation::RunLoop::main().advance(100ms);
  idle();
  EXPECT_EQ(*first, "WebKit failed");

  side_->holdClear = true;
  engine::testing::replaceNextReply("vc_browsing_data_clear", "{\"error\":\"engine failed\"}");
  auto second = clear();
  idle();
  side_->heldClear();
  idle();
  EXPECT_EQ(*second, "engine failed");
}

TEST_F(PageEnginesTest, WebKitIsLeftAloneForProfilesItNeverStored) {
  // Not started, no store marker, nothing on disk: nothing of WebKit is asked to clear or delete.
  std::optional<std::optional<std::string>> cleared;
  pages::PageEngines::clearBrowsingData("work", {"cache"}, 0, [&](auto e) { cleared = e; });
  std::optional<std::vector<std::string>> deleted;
  pages::PageEngines::deleteProfileData("incognito-1", [&](auto left) { deleted = left; });
  idle();
  ASSERT_TRUE(cleared && deleted);
  EXPECT_EQ(*cleared, std::nullopt);
  EXPECT_EQ(*deleted, std::vector<std::string>{});
  EXPECT_EQ(side_->log, std::vector<std::string>{"storeOnDisk"});
  auto calls = engine::testing::calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.function == "vc_browsing_data_clear"; }));

  // The marker the hub sets when it makes the store sends the clear to WebKit.
  side_->log.clear();
  foundation::UserDefaults::standard().setBool(
      true, pages::WebKitPageEngine::storeMarkerKey(side_->storeIdentifier("work")));
  pages::PageEngines::clearBrowsingData("work", {"cache"}, 0, [&](auto e) { cleared = e; });
  idle();
  EXPECT_EQ(side_->log, std::vector<std::string>{"clearBrowsingData work"});
}

TEST_F(PageEnginesTest, DeletingAProfileJoinsBothEnginesListsOnce) {
  load("work");
  side_->started = true;
  side_->deletes = false;
  int completions = 0;
  std::vector<std::string> left;
  pages::PageEngines::deleteProfileData("work", [&](std::vector<std::string> l) {
    ++completions;
    left = std::move(l);
  });
  idle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(left, std::vector<std::string>{"WebKit data"});
  EXPECT_EQ(side_->log, (std::vector<std::string>{"forgetNotifications work", "deleteProfileData work"}));

  load("second");
  engine::testing::failNextProfileDeletion();
  side_->deletes = true;
  pages::PageEngines::deleteProfileData("second", [&](std::vector<std::string> l) { left = std::move(l); });
  idle();
  EXPECT_EQ(left, std::vector<std::string>{"data"});
}

TEST_F(PageEnginesTest, SiteOperationsGoToTheEngineTheyAreAskedOf) {
  std::optional<Value> value;
  std::optional<std::string> error = "unset";
  auto done = [&](std::optional<Value> v, std::optional<std::string> e) {
    value = std::move(v);
    error = std::move(e);
  };
  for (const char* origin : {"not a url", "file:///tmp/x", "https://"}) {
    pages::PageEngines::webKit().clearSiteData("", origin, done);
    EXPECT_EQ(velto::JSONText(*value), "{\"cookies\":false,\"storage\":false}") << origin;
    EXPECT_EQ(error, std::nullopt);
  }
  EXPECT_TRUE(side_->log.empty());
  pages::PageEngines::webKit().clearSiteData("", "https://Shop.Example:8443/cart", done);
  EXPECT_EQ(side_->log, std::vector<std::string>{"clearSiteData shop.example"});

  engine::testing::replaceNextReply("vc_site_settings_get", "{\"error\":\"no such origin\"}");
  pages::PageEngines::chromium().siteSettings("", "https://a.test", done);
  idle();
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(error, "no such origin");
  engine::testing::replaceNextReply("vc_site_settings_get", "{\"other\":1}");
  pages::PageEngines::chromium().siteSettings("", "https://a.test", done);
  idle();
  EXPECT_EQ(velto::JSONText(*value), "{}");

  // Transfers reach WebKit only once its hub is running.
  for (const pages::PageEngine* engine : pages::PageEngines::all()) engine->prepareTransfer("t1");
  side_->started = true;
  for (const pages::PageEngine* engine : pages::PageEngines::all()) engine->releaseTransfer("t1");
  EXPECT_EQ(side_->log.back(), "release t1");
  EXPECT_EQ(std::count(side_->log.begin(), side_->log.end(), "prepare t1"), 0);
}

}  // namespace
