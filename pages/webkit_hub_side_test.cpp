#include "pages/webkit_hub_side.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "webkit/webkit_hub.h"
#include "webkit/webkit_stores.h"
#include "webkit/webkit_stores_testing.h"

namespace {

namespace fs = std::filesystem;

// What the page engines ask before deciding whether WebKit has anything to clear or delete is
// answered from the stores folder alone: it never makes the hub, so a Chromium profile's
// deletion doesn't bring WebKit up.
TEST(WebKitHubSide, AnswersAboutStoresWithoutMakingTheHub) {
  fs::path folder = fs::temp_directory_path() / ("velto-hub-side-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  webkit_stores::testing::storesFolder() = folder.string();
  pages::WebKitHubSide side;
  std::string identifier = side.storeIdentifier("Work");
  EXPECT_EQ(identifier, WebKitStores::storeIdentifier("Work"));
  EXPECT_FALSE(side.storeOnDisk(identifier));
  fs::create_directories(folder / identifier);
  EXPECT_TRUE(side.storeOnDisk(identifier));
  EXPECT_FALSE(side.storeOnDisk(side.storeIdentifier("Other")));
  EXPECT_TRUE(side.externalAppAllowances("Work").empty());
  side.downloadCommand("cancel", "wk-download-1");
  side.resolveExternalApp("wk-external-1", true, false);
  EXPECT_FALSE(side.hubStarted());
  EXPECT_FALSE(WebKitHub::started());
  webkit_stores::testing::storesFolder() = "";
  fs::remove_all(folder);
}

}  // namespace
