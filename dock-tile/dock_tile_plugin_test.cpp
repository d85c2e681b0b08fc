#include "dock-tile/dock_tile_plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/appkit/image_view.h"
#include "platform/foundation/process_info.h"
#include "shell/services/app_icons_test_support.h"
#include "tests/program_run.h"

namespace {

// The plug-in runs in a host (the fixture's own bundle, blue "AppIcon", red "AppIcon-midnight")
// and serves another app, "com.example.browser", whose bundle has a green "AppIcon" and a white
// "AppIcon-noir"; its preferences live in a scratch configuration folder.
class DockTilePlugInTest : public services::testing::AppBundleTest {
 protected:
  void SetUp() override {
    AppBundleTest::SetUp();
    auto& info = foundation::ProcessInfo::processInfo();
    // The XDG folders point into the scratch root, so the preferences and theme-file paths below
    // follow from them; TearDown empties them again.
    info.setEnvironmentValue("XDG_CONFIG_HOME", root + "/config-home");
    info.setEnvironmentValue("XDG_DATA_HOME", root + "/data-home");
    app = root + "/Browser.app";
    writeApp("");
    put(app + "/Contents/Resources/AppIcon.png", solidPNG({0, 1, 0, 1}));
    put(app + "/Contents/Resources/AppIcon-noir.png", solidPNG({1, 1, 1, 1}));
    // The plug-in path sits three levels below the app bundle, where app() looks for it.
    plugin = VeltoDockTilePlugIn::make(app + "/Contents/PlugIns/VeltoDockTile.docktileplugin");
    tile = std::make_shared<appkit::NSDockTile>();
  }
  void TearDown() override {
    // Releases the plug-in, and with it its observer, before the environment is reset.
    plugin = nullptr;
    auto& info = foundation::ProcessInfo::processInfo();
    info.setEnvironmentValue("XDG_CONFIG_HOME", "");
    info.setEnvironmentValue("XDG_DATA_HOME", "");
    AppBundleTest::TearDown();
  }
  // Writes an Info.plist with the identifier plus any extra keys, such as a CFBundleIconName.
  void writeApp(const std::string& extra) {
    put(app + "/Contents/Info.plist",
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        "<string>com.example.browser</string>" + extra + "</dict></plist>\n");
  }
  std::string appPreferences() { return root + "/config-home/velto-defaults/com.example.browser.json"; }
  void choose(const std::string& id) { put(appPreferences(), "{\"VCAppIcon\": \"" + id + "\"}"); }
  std::string themeIcon() { return root + "/data-home/icons/hicolor/512x512/apps/com.example.browser.png"; }

  static std::vector<int> colourOf(const appkit::ImageRef& image) {
    if (!image) return {};
    // Renders at 4 by 4 and reads pixel (2, 2), an inner pixel of a solid image, as RGBA bytes; a
    // null image gives an empty vector.
    auto bitmap = image->cgImage(4, 4);
    const uint8_t* p = bitmap->pixel(2, 2);
    return {p[0], p[1], p[2], p[3]};
  }
  // The tile's picture, or none when the Dock draws the bundle icon.
  std::vector<int> tileColour() {
    auto view = std::dynamic_pointer_cast<appkit::NSImageView>(tile->contentView);
    return view ? colourOf(view->image) : std::vector<int>{};
  }
  std::vector<int> themeColour() { return colourOf(appkit::NSImage::contentsOfFile(themeIcon())); }

  std::string app;
  std::shared_ptr<VeltoDockTilePlugIn> plugin;
  std::shared_ptr<appkit::NSDockTile> tile;
};

// RGBA bytes of the served app's solid white noir icon and green base icon.
const std::vector<int> kWhite{255, 255, 255, 255}, kGreen{0, 255, 0, 255};

TEST_F(DockTilePlugInTest, TheAppsChoiceShowsFromItsBundleUnlessTheSystemRestylesIcons) {
  choose("noir");
  plugin->setDockTile(tile);
  EXPECT_EQ(plugin->saved(), "noir");
  auto view = std::dynamic_pointer_cast<appkit::NSImageView>(tile->contentView);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), (appkit::NSRect{{0, 0}, tile->size()}));
  EXPECT_EQ(view->imageScaling, appkit::NSImageScaling::proportionallyUpOrDown);
  EXPECT_EQ(view->image->size(), (appkit::NSSize{512, 512}));
  EXPECT_EQ(tileColour(), kWhite);
  EXPECT_EQ(themeColour(), kWhite);
  // One display for the first setDockTile.
  EXPECT_EQ(tile->displayCount(), 1);

  // A system style change reaches the plug-in through its style watcher, hence the run-loop turn.
  // Under TintedDark the tile falls back to the bundle icon.
  defaults().setObject(velto::Value("TintedDark"), "AppleIconAppearanceTheme");
  loop().runUntilIdle();
  EXPECT_FALSE(tile->contentView);
  EXPECT_EQ(themeColour(), kGreen);  // the app's own "AppIcon", not the host's
  // Dark brings the chosen noir picture back.
  defaults().setObject(velto::Value("Dark"), "AppleIconAppearanceTheme");
  loop().runUntilIdle();
  EXPECT_EQ(tileColour(), kWhite);

  // A variant without a picture draws the bundle icon through the variant path; an unknown id
  // and a development build's icon show the bundle icon itself.
  choose("ocean");
  // Each setDockTile rereads the preferences written just before it.
  plugin->setDockTile(tile);
  EXPECT_EQ(tileColour(), kGreen);
  // An unknown id is shown as "default": no content view, and the base icon in the theme file.
  choose("sparkle");
  plugin->setDockTile(tile);
  EXPECT_FALSE(tile->contentView);
  EXPECT_EQ(themeColour(), kGreen);
  writeApp("<key>CFBundleIconName</key><string>AppIcon-Dev</string>");
  choose("noir");
  // A fresh plug-in is needed, since each one resolves its app bundle only once. A development
  // icon name shows the bundle icon even with noir chosen.
  plugin = VeltoDockTilePlugIn::make(app + "/Contents/PlugIns/VeltoDockTile.docktileplugin");
  plugin->setDockTile(tile);
  EXPECT_FALSE(tile->contentView);
}

TEST_F(DockTilePlugInTest, ANotificationRedrawsAndIsRememberedForWhenThePreferencesAreGone) {
  choose("default");
  plugin->setDockTile(tile);
  plugin->setDockTile(tile);  // still one observation
  int shown = tile->displayCount();
  auto& centre = foundation::DistributedNotificationCenter::defaultCenter();
  velto::Value::Object silent;
  // A numeric icon is ignored by the observer, so only the second post should redraw.
  silent.set("icon", 7);
  ASSERT_TRUE(centre.post("com.example.browser.AppIconChanged", velto::Value(std::move(silent))));
  velto::Value::Object info;
  info.set("icon", "noir");
  ASSERT_TRUE(centre.post("com.example.browser.AppIconChanged", velto::Value(std::move(info))));
  // Notifications arrive asynchronously. The test waits for the redraw, then lets anything left
  // run, so a second display would show up in the count.
  ASSERT_TRUE(loop().runUntil([&] { return tile->displayCount() > shown; }, std::chrono::seconds(10)));
  loop().runUntilIdle();
  EXPECT_EQ(tile->displayCount(), shown + 1);
  EXPECT_EQ(tileColour(), kWhite);
  EXPECT_EQ(themeColour(), kWhite);
  // The choice is cached in the defaults under the plug-in's cacheKey.
  EXPECT_EQ(defaults().stringForKey("com.example.browser.VCAppIcon"), "noir");

  // The app's preferences unreadable: the next plug-in starts from its own copy.
  std::filesystem::remove(appPreferences());
  // With the preferences file gone, appChoice finds nothing and the cached noir wins.
  plugin = VeltoDockTilePlugIn::make(app + "/Contents/PlugIns/VeltoDockTile.docktileplugin");
  auto next = std::make_shared<appkit::NSDockTile>();
  plugin->setDockTile(next);
  EXPECT_EQ(plugin->saved(), "noir");
  EXPECT_TRUE(next->contentView);

  // Stopped, the plug-in no longer hears the app.
  plugin->setDockTile(nullptr);
  // The null tile removed the observer, so this change must leave saved() as it was.
  velto::Value::Object again;
  again.set("icon", "ocean");
  centre.post("com.example.browser.AppIconChanged", velto::Value(std::move(again)));
  loop().runUntilIdle();
  EXPECT_EQ(plugin->saved(), "noir");
}

TEST_F(DockTilePlugInTest, WithoutAnAppIdentifierTheTileIsKeptButNothingIsDrawn) {
  // An Info.plist without CFBundleIdentifier.
  put(app + "/Contents/Info.plist", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
  choose("noir");
  plugin->setDockTile(tile);
  // Nothing is displayed and no theme file is written, yet cacheKey falls back to "app".
  EXPECT_EQ(tile->displayCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(themeIcon()));
  EXPECT_EQ(plugin->cacheKey(), "app.VCAppIcon");
}

TEST_F(DockTilePlugInTest, TheThemeIconReplacesALinkInItsPlaceRatherThanWritingThroughIt) {
  std::filesystem::create_directories(std::filesystem::path(themeIcon()).parent_path());
  put(root + "/elsewhere.png", "keep");
  // A symlink to another file stands where the theme icon goes.
  std::filesystem::create_symlink(root + "/elsewhere.png", themeIcon());
  choose("noir");
  plugin->setDockTile(tile);
  EXPECT_FALSE(std::filesystem::is_symlink(themeIcon()));
  EXPECT_EQ(themeColour(), kWhite);
  // The link is replaced, not written through, so its target keeps its bytes.
  EXPECT_EQ(contents(root + "/elsewhere.png"), "keep");
}

// The built library loaded into the stand-in Dock, another process: the app's choice shows at
// once, and an announcement redraws the tile and the icon-theme file.
TEST_F(DockTilePlugInTest, TheBuiltPlugInFollowsTheAppInAStandInHost) {
  choose("default");
  auto& info = foundation::ProcessInfo::processInfo();
  // The host gets the same HOME and XDG folders, so it reads the same preferences and writes the
  // same theme file; XDG_RUNTIME_DIR is passed through unchanged.
  std::map<std::string, std::string> env{{"HOME", root},
                                         {"XDG_CONFIG_HOME", root + "/config-home"},
                                         {"XDG_DATA_HOME", root + "/data-home"},
                                         {"XDG_RUNTIME_DIR", info.environmentValue("XDG_RUNTIME_DIR").value_or("")}};
  // "2" tells the host to stop after two displays: the initial one and the one the notification
  // causes.
  pid_t host = velto_tests::startProgram(
      VELTO_DOCK_HOST, {VELTO_DOCK_TILE, app + "/Contents/PlugIns/VeltoDockTile.docktileplugin", "2"}, env, root, "host");
  // Polls the host's output file every 20 ms for up to 20 seconds until it matches, returning what
  // it last held.
  auto printed = [&](const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (contents(root + "/host.out") != text && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return contents(root + "/host.out");
  };
  EXPECT_EQ(printed("shown bundle\n"), "shown bundle\n");
  EXPECT_EQ(themeColour(), kGreen);
  velto::Value::Object note;
  note.set("icon", "noir");
  ASSERT_TRUE(foundation::DistributedNotificationCenter::defaultCenter().post("com.example.browser.AppIconChanged",
                                                                              velto::Value(std::move(note))));
  velto_tests::Outcome outcome = velto_tests::waitForProgram(host, root, "host", std::chrono::seconds(30));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // ffffffff is the white noir picture as sampled by the host.
  EXPECT_EQ(outcome.out, "shown bundle\nshown ffffffff\n");
  EXPECT_EQ(themeColour(), kWhite);
}

}  // namespace
