/*
 * Tests the order in which the bundle location is chosen: a non-empty UI_BUNDLE comes before the
 * main bundle's resource, and an empty one counts as unset. The resource is chosen only once the
 * file exists in the resources of a bundle path set for testing. The React Native factory delegate
 * is checked to give the same locations.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/bundle.h"

#include "platform/jshost/bundle_location.h"
#include "platform/jshost/js_host.h"
#include "platform/jshost/react_native_factory.h"

namespace jshost {
namespace {

TEST(BundleLocationTest, ABundleSetAtRunTimeComesFirst) {
  setenv("UI_BUNDLE", "/tmp/ui.js", 1);
  EXPECT_EQ(JSHost::bundleLocation(), "/tmp/ui.js");
  ReactNativeFactoryDelegate delegate;
  EXPECT_EQ(delegate.sourceURL(detail::runTimeBundleLocation()), "/tmp/ui.js");

  // An empty value is treated like no value, so the main bundle resource, or none, is chosen next.
  setenv("UI_BUNDLE", "", 1);
  EXPECT_EQ(detail::runTimeBundleLocation(), std::nullopt);
  unsetenv("UI_BUNDLE");
  EXPECT_EQ(JSHost::bundleLocation(), detail::mainBundleResource());
  EXPECT_EQ(delegate.sourceURL(std::nullopt), delegate.bundleURL());
}

TEST(BundleLocationTest, TheMainBundleResourceIsUsedOnlyWhenItExists) {
  namespace fs = std::filesystem;
  fs::path app = fs::path(::testing::TempDir()) / "Bundled.app";
  fs::remove_all(app);
  fs::create_directories(app / "Contents" / "Resources");
  foundation::Bundle::setMainBundlePathForTesting(app.string());
  unsetenv("UI_BUNDLE");
  EXPECT_EQ(JSHost::bundleLocation(), std::nullopt);

  std::string resource = (app / "Contents" / "Resources" / "main.jsbundle").string();
  // The temporary stream is flushed and closed at the end of this statement, before the lookup
  // checks the file with stat.
  std::ofstream(resource) << "console.log('bundled')";
  EXPECT_EQ(JSHost::bundleLocation(), resource);
  EXPECT_EQ(ReactNativeFactoryDelegate().bundleURL(), resource);
  setenv("UI_BUNDLE", "/tmp/ui.js", 1);
  EXPECT_EQ(JSHost::bundleLocation(), "/tmp/ui.js");
  unsetenv("UI_BUNDLE");
  // Resets the main bundle path so that later tests don't see this temporary bundle.
  foundation::Bundle::setMainBundlePathForTesting("");
}

}  // namespace
}  // namespace jshost
