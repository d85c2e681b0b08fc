// Which store a profile gets and what each store remembers: the store-made marker, private
// sessions and their wire keys, zoom, and choices that end with their session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/user_defaults.h"
#include "webkit/webkit_stores.h"
#include "webkit/webkit_stores_testing.h"

namespace {

namespace fs = std::filesystem;

class WebKitStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each process and each test gets its own folder, so parallel runs share neither stores nor
    // defaults.
    folder_ = fs::temp_directory_path() / ("velto-stores-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "stores");
    // Points persistent stores at the test folder instead of the data folder.
    webkit_stores::testing::storesFolder() = (folder_ / "stores").string();
    // Gives each test its own defaults file, so a store-made marker from one test cannot reach
    // another.
    foundation::UserDefaults::setStandardSuitePath((folder_ / "defaults.json").string());
  }
  void TearDown() override {
    // Clearing the override sends later code back to the data folder.
    webkit_stores::testing::storesFolder().clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(WebKitStoresTest, MakingAPersistentStoreSetsItsMarkerOnceAndTellsTheNotifications) {
  WebKitStores stores;
  std::vector<std::string> made;
  stores.onPersistentStoreMade = [&](const webkit::WebsiteDataStoreRef&, const std::string& profile) { made.push_back(profile); };
  std::string key = WebKitStores::storeMadeKey(WebKitStores::storeIdentifier("Work"));
  // 36 is the length of UUID text with hyphens.
  EXPECT_EQ(key.size(), std::string("velto.webkit.storeMade.").size() + 36);
  EXPECT_FALSE(stores.hasStore("Work"));
  auto store = stores.dataStore("Work");
  EXPECT_EQ(stores.dataStore("Work"), store);
  // A private profile makes no persistent store, so `made` still holds only "Work".
  stores.dataStore("incognito@Work");
  EXPECT_EQ(made, std::vector<std::string>{"Work"});
  EXPECT_TRUE(foundation::UserDefaults::standard().boolForKey(key));
  // A later process that never made the store still knows the profile had one.
  std::error_code ignored;
  // With the folders gone, only the defaults marker can tell the new instance that "Work" had a
  // store.
  fs::remove_all(folder_ / "stores", ignored);
  WebKitStores later;
  EXPECT_TRUE(later.hasStore("Work"));
  EXPECT_FALSE(later.hasStore("Other"));
  EXPECT_FALSE(later.hasStore("incognito@Work"));  // asking starts no session
}

TEST_F(WebKitStoresTest, ZoomAndChoicesOfAPrivateSessionEndWithIt) {
  WebKitStores stores;
  stores.setZoom(1.5, "incognito", "a.test");
  EXPECT_EQ(stores.zoom("incognito", "a.test"), 1.5);
  WebKitStores::StoreID key = stores.storeKey("incognito");
  std::string wire = WebKitStores::wireKey(key);
  // The base profile of "incognito" is the empty name, so its wire key starts with "private@#"
  // followed by the token.
  EXPECT_EQ(wire.rfind("private@#", 0), 0u);
  WebKitSiteChoices choices = stores.state(key);
  choices.remember({"https://a.test", "camera"}, true, 10);
  stores.states[key] = choices;
  // The choice was remembered at 10, before `since`, so it survives; with no `since`, everything
  // goes.
  stores.forgetSitePermissions("incognito", 11.0);
  EXPECT_EQ(stores.state(key).remembered.size(), 1u);
  stores.forgetSitePermissions("incognito", std::nullopt);
  EXPECT_TRUE(stores.state(key).remembered.empty());
  EXPECT_EQ(stores.zoom("incognito", "a.test"), 1.5);  // zoom stays
  stores.setZoom(1.0, "incognito", "a.test");
  EXPECT_TRUE(stores.state(key).zoom.empty());

  stores.setZoom(2.0, "incognito", "a.test");
  // Ending the session erases its states entry, which takes the 2.0 zoom with it.
  ASSERT_TRUE(stores.endPrivateSession(""));
  EXPECT_FALSE(stores.isLive(key));
  EXPECT_TRUE(stores.state(key).zoom.empty());
  EXPECT_EQ(stores.liveDataStore("incognito", wire), nullptr);
  stores.session("");  // a new session has a new token: the old wire key finds nothing
  EXPECT_EQ(stores.liveDataStore("incognito", wire), nullptr);
  // The new session's key has a new token and no state, so the zoom reads as 1.0.
  EXPECT_EQ(stores.zoom("incognito", "a.test"), 1.0);
}

}  // namespace
