/*
 * Tests AppIcons against the test bundle and the defaults that AppBundleTest supplies. It covers
 * which stored choices read back and how the appearance theme and a development bundle icon
 * override the choice. It also covers drawing and caching images and previews, storing, applying
 * and announcing a choice, and the style watcher's lifetime. Asynchronous effects, namely the
 * distributed notification and the watcher's hop to the main queue, are awaited by running the
 * fixture's loop.
 */
#include "shell/services/app_icons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/appkit/application.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/distributed_notification_center.h"
#include "platform/foundation/process_info.h"
#include "shell/services/app_icons_test_support.h"

namespace {

using services::testing::AppBundleTest;

class AppIconsTest : public AppBundleTest {};

// Only the exact id "noir" reads back; a different case, a trailing space, empty text or an
// integer all give "default".
TEST_F(AppIconsTest, TheChoiceReadsBackOnlyWhenItNamesAVariant) {
  EXPECT_EQ(AppIcons::variants().size(), 14u);
  EXPECT_EQ(AppIcons::current(), "default");
  for (const char* stored : {"noir", "Noir", "noir-flat ", ""}) {
    defaults().setObject(velto::Value(stored), "VCAppIcon");
    EXPECT_EQ(AppIcons::current(), std::string(stored) == "noir" ? "noir" : "default") << stored;
  }
  defaults().setObject(velto::Value(12LL), "VCAppIcon");
  EXPECT_EQ(AppIcons::current(), "default");
}

// Each case keeps "ocean" as the saved choice, so any other result comes from the theme or the
// bundle icon.
TEST_F(AppIconsTest, TheSystemAppearanceAndADevelopmentIconShowTheBundleIcon) {
  struct Case {
    std::optional<std::string> theme, bundleIcon;
    std::string shown;
  } cases[] = {
      {std::nullopt, std::nullopt, "ocean"},
      {"TintedDark", std::nullopt, "default"},
      {"ClearLight", std::nullopt, "default"},
      {"Dark", std::nullopt, "ocean"},
      {"tinted", std::nullopt, "ocean"},
      {std::nullopt, "AppIcon-Dev", "default"},
      {std::nullopt, "AppIcon", "ocean"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IconStyle::shown("ocean", c.theme, c.bundleIcon), c.shown) << c.theme.value_or("-");
}

// 512 and 512.0 build the same key, so the second call returns the cached pointer rather than a
// new drawing.
TEST_F(AppIconsTest, ImagesDrawTheVariantsResourceOrTheBaseAndShareOneEntryPerSize) {
  auto midnight = AppIcons::image("midnight", 512);
  ASSERT_TRUE(midnight);
  EXPECT_EQ(midnight, AppIcons::image("midnight", 512.0));
  EXPECT_EQ(midnight->size(), (appkit::NSSize{512, 512}));
  EXPECT_FALSE(AppIcons::image("nope", 64));
  // Reads the centre pixel of a 4 × 4 bitmap as RGBA, which is enough to tell which source was
  // drawn.
  auto colourOf = [](const appkit::ImageRef& image) {
    auto bitmap = image->cgImage(4, 4);
    const uint8_t* p = bitmap->pixel(2, 2);
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(colourOf(midnight), (std::vector<int>{255, 0, 0, 255}));            // AppIcon-midnight
  EXPECT_EQ(colourOf(AppIcons::image("ocean", 16)), (std::vector<int>{0, 0, 255, 255}));    // no resource: the base
  EXPECT_EQ(colourOf(AppIcons::image("default", 16)), (std::vector<int>{0, 0, 255, 255}));  // AppIcon

  // A 32-point preview decodes to a 64-point image, and asking again returns the cached text
  // unchanged.
  auto preview = AppIcons::preview("ocean", 32);
  ASSERT_TRUE(preview);
  EXPECT_THAT(*preview, ::testing::StartsWith("data:image/png;base64,"));
  auto image = appkit::NSImage::fromDataURL(*preview);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (appkit::NSSize{64, 64}));
  EXPECT_EQ(AppIcons::preview("ocean", 32), preview);
  EXPECT_FALSE(AppIcons::preview("nope", 32));
}

TEST_F(AppIconsTest, ChoosingStoresAppliesAndAnnouncesWhenAsked) {
  std::vector<velto::Value> heard;
  auto& centre = foundation::DistributedNotificationCenter::defaultCenter();
  // The observed name is what changedNotification builds from the test bundle's identifier.
  auto token = centre.addObserver("com.example.velto-test.AppIconChanged",
                                  [&](const std::string&, const velto::Value& info) { heard.push_back(info); });
  AppIcons::set("noir", true);
  // Delivery is asynchronous, hence running the loop until the notification arrives.
  ASSERT_TRUE(loop().runUntil([&] { return !heard.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(heard[0].asObject().find("icon")->asString(), "noir");
  EXPECT_EQ(*defaults().stringForKey("VCAppIcon"), "noir");
  auto& app = appkit::NSApplication::shared();
  EXPECT_TRUE(app.hasCustomApplicationIconImage());
  EXPECT_EQ(app.applicationIconImage(), AppIcons::image("noir", 512));
  // The same cached 512-point image is both the application icon and the bearer of the name.
  EXPECT_EQ(appkit::NSImage::imageNamed(appkit::NSImageNameApplicationIcon), AppIcons::image("noir", 512));

  // The same choice again is announced again; an unknown one or a silent one is not.
  AppIcons::set("noir", true);
  ASSERT_TRUE(loop().runUntil([&] { return heard.size() == 2; }, std::chrono::seconds(10)));
  // Neither of these two calls posts: the unknown id changes nothing, and the silent one skips the
  // announcement.
  AppIcons::set("nope", true);
  AppIcons::set("midnight", false);
  AppIcons::set("noir", true);  // a marker: nothing arrived between the two
  ASSERT_TRUE(loop().runUntil([&] { return heard.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(heard[2].asObject().find("icon")->asString(), "noir");
  centre.removeObserver(token);

  // Back to the default: no icon image of our own, the name back on the bundle's image.
  AppIcons::set("default", false);
  EXPECT_FALSE(app.hasCustomApplicationIconImage());
  EXPECT_EQ(appkit::NSImage::imageNamed(appkit::NSImageNameApplicationIcon), ApplicationIconName::bundleImage());
}

TEST_F(AppIconsTest, RestoreWatchesTheAppearanceOnceAndReappliesOnItsChanges) {
  defaults().setObject(velto::Value("plum"), "VCAppIcon");
  // The stored "plum" is not "default", so restore applies it right away.
  AppIcons::restore();
  auto* watcher = AppIcons::testing::styleWatcher();
  ASSERT_TRUE(watcher);
  AppIcons::restore();
  EXPECT_EQ(AppIcons::testing::styleWatcher(), watcher);
  auto& app = appkit::NSApplication::shared();
  EXPECT_EQ(app.applicationIconImage(), AppIcons::image("plum", 512));

  // A "Tinted" theme turns shown() into "default", but the watcher's apply waits for the main
  // queue.
  defaults().setObject(velto::Value("TintedAuto"), "AppleIconAppearanceTheme");
  EXPECT_TRUE(app.hasCustomApplicationIconImage());  // applied on the main queue's next turn
  loop().runUntilIdle();
  EXPECT_FALSE(app.hasCustomApplicationIconImage());
  // Removing the theme also changes the watched key, and shown() goes back to "plum".
  defaults().removeObjectForKey("AppleIconAppearanceTheme");
  loop().runUntilIdle();
  EXPECT_EQ(app.applicationIconImage(), AppIcons::image("plum", 512));
  // Other keys don't re-apply.
  app.setApplicationIconImage(nullptr);
  defaults().setObject(velto::Value(1LL), "somethingElse");
  loop().runUntilIdle();
  EXPECT_FALSE(app.hasCustomApplicationIconImage());
}

TEST_F(AppIconsTest, AWatcherGoneBeforeItsTurnDoesNothing) {
  int runs = 0;
  // The change below queues the callback, but the watcher is released before the loop runs, so the
  // weak pointer finds nothing.
  auto watcher = IconStyleWatcher::make(defaults(), [&] { ++runs; });
  defaults().setObject(velto::Value("ClearDark"), "AppleIconAppearanceTheme");
  watcher.reset();
  loop().runUntilIdle();
  EXPECT_EQ(runs, 0);
  // A live watcher runs once for the change, whatever the new theme value.
  watcher = IconStyleWatcher::make(defaults(), [&] { ++runs; });
  defaults().setObject(velto::Value("Dark"), "AppleIconAppearanceTheme");
  loop().runUntilIdle();
  EXPECT_EQ(runs, 1);
}

}  // namespace
