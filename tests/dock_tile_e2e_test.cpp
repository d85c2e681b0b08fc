// The browser program, run with a UI bundle, changes the app icon through the App module while a
// stand-in Dock has the built Dock tile plug-in loaded for the same app: the tile redraws with
// the new choice and the icon in a scratch icon theme is written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

TEST(DockTile, TheBrowserChangingItsIconRedrawsThePlugInsTileAndThemeIcon) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-dock-tile-e2e");
  ASSERT_FALSE(scratch.empty());
  fs::path app = fs::path(VELTO_PROGRAM).parent_path().parent_path().parent_path();
  fs::path themeIcon = scratch / "data-home/icons/hicolor/512x512/apps/com.velto.browser.png";
  // Not an isolated instance: only the user's own browser announces its icon.
  std::map<std::string, std::string> env = velto_tests::BackgroundInstanceEnv(
      scratch, {{"XDG_CONFIG_HOME", (scratch / "config").string()}, {"XDG_DATA_HOME", (scratch / "data-home").string()}});
  env.erase("VELTO_DATA_DIR");

  pid_t host = velto_tests::startProgram(
      VELTO_DOCK_HOST, {VELTO_DOCK_TILE, (app / "Contents/PlugIns/VeltoDockTile.docktileplugin").string(), "2"}, env,
      scratch, "host");
  auto first = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (velto_tests::readFile(scratch / "host.out").empty() && std::chrono::steady_clock::now() < first)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(velto_tests::readFile(scratch / "host.out"), "shown bundle\n") << velto_tests::readFile(scratch / "host.err");

  std::ofstream(scratch / "bundle.js") << R"(
    (async () => {
      await NativeModules.VeltoApp.setAppIcon('noir');
      console.log('icon ' + await NativeModules.VeltoApp.appIcon());
      __platform.exit(0);
    })().catch((e) => { console.log('error ' + e.message); __platform.exit(2); });
    setTimeout(() => __platform.exit(3), 30000);
  )";
  velto_tests::Outcome browser = velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch);
  EXPECT_EQ(browser.status, 0) << browser.err;
  EXPECT_EQ(browser.out, "icon noir\n") << browser.err;

  velto_tests::Outcome tile = velto_tests::waitForProgram(host, scratch, "host", std::chrono::seconds(30));
  EXPECT_EQ(tile.status, 0) << tile.err;
  EXPECT_EQ(tile.out.substr(0, 13), "shown bundle\n");
  EXPECT_NE(tile.out.find("\nshown "), std::string::npos) << tile.out;
  EXPECT_EQ(tile.out.find("\nshown bundle"), std::string::npos) << tile.out;
  EXPECT_TRUE(fs::exists(themeIcon));
  fs::remove_all(scratch);
}

}  // namespace
