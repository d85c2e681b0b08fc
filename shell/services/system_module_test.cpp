// The system module over the desktop's real tools in a scratch home: xdg-settings for the default
// browser, the XDG autostart folder, GIO's trash and default applications.
#include "shell/services/system_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/encoding.h"
#include "base/log.h"
#include "platform/appkit/scroller.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/ui_runtime.h"
#include "shell/reports/haptic_log.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_host.h"

namespace {

namespace fs = std::filesystem;
using services::testing::Outcome;
using velto::Value;

// Reads the whole file as bytes; a file that can't be opened gives an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GLib reads the home and XDG folders once per process, and GIO indexes the desktop entries on
// first use: one root for every test of this program, set before any runs, with the plain-text
// opener already in place; each test empties and refills it.
fs::path OpenerRoot() { return fs::temp_directory_path() / ("velto-system-" + std::to_string(::getpid())); }
// The opener entry copies the file it is given ($0 is the %f path) to root/opened, so a test can
// tell the file was opened from that file's contents.
void FillRoot(const fs::path& root) {
  for (const char* folder : {"home", "config", "data/applications", "app/Contents", "files", "velto-data"})
    fs::create_directories(root / folder);
  std::ofstream(root / "data/applications/velto-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener\nExec=/bin/sh -c 'cp \"$0\" " << (root / "opened").string()
      << "' %f\nMimeType=text/plain;\n";
  // In the applications folder, which GIO reads too, so that the settings folder holds no list
  // until a test's default browser writes one.
  std::ofstream(root / "data/applications/mimeapps.list")
      << "[Default Applications]\ntext/plain=velto-test-opener.desktop\n";
}
// Runs during static initialization, before any test, so GLib's first read of HOME and the XDG
// folders sees this root. The path carries the process id so that separate test processes don't
// share it.
const bool gRootSet = [] {
  fs::path root = OpenerRoot();
  fs::remove_all(root);
  FillRoot(root);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  // Removes the shared root when the process exits, after every test has run.
  std::atexit([] { fs::remove_all(OpenerRoot()); });
  return true;
}();

class SystemModuleTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // Confirms the static setup ran before this test depends on its environment.
    ASSERT_TRUE(gRootSet);
    root = OpenerRoot();
    // The same path is emptied and refilled for each test, because GLib won't re-read the folders.
    fs::remove_all(root);
    FillRoot(root);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Gives the bundle identifier com.velto.systemtest, so the desktop entry is
    // com.velto.systemtest.desktop. That matches installBrowserEntry and the autostart path the
    // tests check.
    std::ofstream(root / "app/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>com.velto.systemtest</string><key>CFBundleName</key><string>Velto</string></dict></plist>";
    foundation::Bundle::setMainBundlePathForTesting((root / "app").string());
  }
  void TearDown() override {
    // The runtime stops and the loop drains first, so queued main-queue resolutions run before the
    // host and bundle are reset.
    runtime.stop();
    loop().runUntilIdle();
    foundation::Bundle::setMainBundlePathForTesting("");
    // An empty host makes the next test start from the foreground default.
    services::ServicesHost::install({});
    fs::remove_all(root);
    VirtualTimeTest::TearDown();
  }
  // The host is installed before runtime.start() because definition() reads backgroundInstance
  // while the module is built.
  void start(bool background) {
    services::ServicesHost host;
    host.background = [background] { return background; };
    std::string data = (root / "velto-data").string();
    host.dataDirectory = [data] { return std::optional<std::string>(data); };
    services::ServicesHost::install(host);
    runtime.start();
  }
  Outcome& begin(const char* function, Value::Array args) {
    // A deque keeps references to earlier Outcomes valid while new ones are appended.
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoSystem", function, args, o.promise());
    // The expectation fails, naming the function, if the call hasn't settled within 60 seconds.
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(60))) << function;
    return o;
  }
  Value call(const char* function, Value::Array args = {}) {
    Outcome& o = begin(function, std::move(args));
    // An empty Value stands for a call that never settled.
    return o.settlement ? o.settlement->value : Value();
  }
  // The entry claims the http, https and html handlers; without it the desktop refuses to make the
  // app the default.
  void installBrowserEntry() {
    std::ofstream(root / "data/applications/com.velto.systemtest.desktop")
        << "[Desktop Entry]\nType=Application\nName=Velto\nExec=/bin/true %U\n"
           "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n";
  }

  fs::path root;
  modules::UIRuntime runtime{{modules::ModuleClass::of<SystemModule>("SystemModule")}};
  std::deque<Outcome> outcomes;
};

TEST_F(SystemModuleTest, BecomesTheDefaultBrowserThroughTheDesktopsSettings) {
  start(false);
  EXPECT_EQ(runtime.callSync("VeltoSystem", "fileExists", {Value(root.string())}), Value(true));
  EXPECT_EQ(call("isDefaultBrowser"), Value(false));
  // Without its desktop entry the desktop refuses.
  EXPECT_EQ(call("setAsDefaultBrowser"), Value(false));
  installBrowserEntry();
  EXPECT_EQ(call("setAsDefaultBrowser"), Value(true));
  EXPECT_EQ(call("isDefaultBrowser"), Value(true));
  // The default is written to the user's config mimeapps.list, the one FillRoot left absent.
  EXPECT_THAT(readAll(root / "config/mimeapps.list"),
              ::testing::HasSubstr("x-scheme-handler/https=com.velto.systemtest.desktop"));
}

TEST_F(SystemModuleTest, ABackgroundInstanceChangesNoDefaultAndNoAutostartAndOnlyLogs) {
  start(true);
  installBrowserEntry();
  velto::log::Capture log;
  auto modules = runtime.modules();
  // Framework views are dropped so that only VeltoSystem remains to inspect.
  std::erase_if(modules, [](const auto& m) { return modules::UIRuntime::isFrameworkView(m.name); });
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(*modules[0].constants.find("backgroundInstance"), Value(true));
  EXPECT_EQ(call("setAsDefaultBrowser"), Value(false));
  EXPECT_EQ(call("setLaunchAtLogin", {Value(true)}), Value());
  // Neither the default list nor the autostart folder was created.
  EXPECT_FALSE(fs::exists(root / "config/mimeapps.list"));
  EXPECT_FALSE(fs::exists(root / "config/autostart"));
  std::string file = (root / "files/a.txt").string();
  std::ofstream(file) << "a";
  EXPECT_EQ(call("openFile", {Value(file)}), Value(true));
  // A missing file answers false and logs nothing, which is why only four lines follow.
  EXPECT_EQ(call("openFile", {Value(file + ".missing")}), Value(false));
  EXPECT_EQ(call("revealFile", {Value(file)}), Value(true));
  EXPECT_EQ(call("revealFile", {Value(file + ".missing")}), Value(false));
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("VeltoSystem: background instance, not setting the default browser",
                                                  "VeltoSystem: background instance, not changing launch at login",
                                                  "VeltoSystem: background instance, not opening " + file,
                                                  "VeltoSystem: background instance, not revealing " + file));
  // The haptic tick is only noted, in the background instance's haptics log.
  runtime.callSync("VeltoSystem", "hapticTick", {});
  // Runs the main-queue note; the flush then writes it to haptics.log in the host's data folder.
  loop().runUntilIdle();
  HapticLog::testing::flush();
  EXPECT_THAT(readAll(root / "velto-data/haptics.log"), ::testing::EndsWith(" alignment\n"));
  // Trashing works in every instance.
  EXPECT_EQ(call("moveToTrash", {Value(file)}), Value(true));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SystemModuleTest, LaunchAtLoginIsAnAutostartEntryThatComesAndGoes) {
  start(false);
  // The bundle identifier exists but there is no autostart file yet, so the status is
  // notRegistered rather than notFound.
  EXPECT_EQ(call("launchAtLoginStatus"), Value("notRegistered"));
  EXPECT_EQ(call("setLaunchAtLogin", {Value(true)}), Value());
  fs::path entry = root / "config/autostart/com.velto.systemtest.desktop";
  std::string text = readAll(entry);
  EXPECT_THAT(text, ::testing::HasSubstr("[Desktop Entry]\nType=Application\nName=Velto\nExec=\""));
  EXPECT_EQ(call("launchAtLoginStatus"), Value("enabled"));
  // An entry the user hid in the desktop's settings doesn't count.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(call("launchAtLoginStatus"), Value("notRegistered"));
  EXPECT_EQ(call("setLaunchAtLogin", {Value(false)}), Value());
  EXPECT_FALSE(fs::exists(entry));
  // Turning it off again, with no entry present, still succeeds.
  EXPECT_EQ(call("setLaunchAtLogin", {Value(false)}), Value());

  // A file where the folder goes: the promise is rejected with the reason.
  fs::remove_all(root / "config/autostart");
  // A file where the autostart folder should be makes the write fail.
  std::ofstream(root / "config/autostart") << "not a folder";
  Outcome& refused = begin("setLaunchAtLogin", {Value(true)});
  EXPECT_EQ(refused.answer(), "ERR_LAUNCH_AT_LOGIN");
  EXPECT_THAT(refused.settlement->message, ::testing::HasSubstr("autostart"));
}

TEST_F(SystemModuleTest, FilesAreFoundTrashedAndOpenedWithTheirDefaultApplication) {
  start(false);
  std::string file = (root / "files/notes.txt").string();
  std::ofstream(file) << "notes";
  fs::create_symlink(root / "files/nowhere", root / "files/dangling");
  EXPECT_EQ(runtime.callSync("VeltoSystem", "fileExists", {Value(file)}), Value(true));
  // A dangling symlink counts as missing, so fileExists follows links.
  EXPECT_EQ(runtime.callSync("VeltoSystem", "fileExists", {Value((root / "files/dangling").string())}), Value(false));
  EXPECT_EQ(runtime.callSync("VeltoSystem", "fileExists", {Value("")}), Value(false));

  // The default application of plain text, as the desktop's settings name it, opens the file.
  fs::path marker = root / "opened";
  std::ofstream(root / "data/applications/velto-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener\nExec=/bin/sh -c 'cp \"$0\" " << marker.string()
      << "' %f\nMimeType=text/plain;\n";
  // This list in the config folder overrides the one in the data folder.
  std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\ntext/plain=velto-test-opener.desktop\n";
  EXPECT_EQ(call("openFile", {Value(file)}), Value(true));
  // The opener runs as a separate process, so the test polls the real clock for up to 10 seconds
  // instead of the virtual loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (readAll(marker) != "notes" && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(readAll(marker), "notes");
  EXPECT_EQ(call("openFile", {Value(file + ".missing")}), Value(false));

  EXPECT_EQ(call("moveToTrash", {Value(file)}), Value(true));
  EXPECT_FALSE(fs::exists(file));
  // Trashed files land under XDG_DATA_HOME/Trash/files with their name kept.
  EXPECT_EQ(readAll(root / "data/Trash/files/notes.txt"), "notes");
  // The file is already gone, so a second trash answers false.
  EXPECT_EQ(call("moveToTrash", {Value(file)}), Value(false));
  // Revealing needs only that the file is there; no file manager runs here.
  EXPECT_EQ(call("revealFile", {Value(marker.string())}), Value(true));
}

// The PNG's side from its header, or 0 for anything that isn't a PNG data URL.
int pngSide(const Value& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.isString() || url.asString().rfind(prefix, 0) != 0) return 0;
  auto bytes = velto::encoding::base64Decode(url.asString().substr(prefix.size()));
  // Bytes 1 to 3 of a PNG signature spell "PNG", and a PNG shorter than 24 bytes can't hold IHDR's
  // width and height.
  if (!bytes || bytes->size() < 24 || (*bytes)[1] != 'P' || (*bytes)[2] != 'N' || (*bytes)[3] != 'G') return 0;
  // Width and height are IHDR's big-endian fields at bytes 16 to 23; a non-square image returns
  // -1.
  int width = ((*bytes)[16] << 24) | ((*bytes)[17] << 16) | ((*bytes)[18] << 8) | (*bytes)[19];
  int height = ((*bytes)[20] << 24) | ((*bytes)[21] << 16) | ((*bytes)[22] << 8) | (*bytes)[23];
  return width == height ? width : -1;
}

TEST_F(SystemModuleTest, IconsComeFromTheIconThemeAsSquarePNGsAtTwiceTheirSize) {
  start(false);
  std::string file = (root / "files/notes.txt").string();
  std::ofstream(file) << "notes";
  // 32 points gives a 64-pixel icon.
  EXPECT_EQ(pngSide(call("fileIcon", {Value(file), Value(32)})), 64);
  // A missing file: the icon of the type its name suggests.
  EXPECT_EQ(pngSide(call("fileIcon", {Value((root / "files/missing.pdf").string()), Value(16)})), 32);
  // An unknown extension still gets a theme icon of the same size.
  EXPECT_EQ(pngSide(call("fileIcon", {Value((root / "files/missing.nothing-known").string()), Value(16)})), 32);
  // Each of these sizes makes pixelsOf give 0, and the call answers an empty value.
  for (double bad : {0.0, -4.0, 1e12, std::nan("")})
    EXPECT_EQ(call("fileIcon", {Value(file), Value(bad)}), Value()) << bad;
  // A process that isn't running, or an id no process can have, has no icon.
  EXPECT_EQ(call("runningAppIcon", {Value(999999999), Value(32)}), Value());
  EXPECT_EQ(call("runningAppIcon", {Value(int64_t{1} << 40), Value(32)}), Value());
  // -1 passes the range check and still finds no icon.
  EXPECT_EQ(call("runningAppIcon", {Value(-1), Value(32)}), Value());
}

TEST_F(SystemModuleTest, ThinScrollBarsInstallOnceAndAnnounceEachChange) {
  start(false);
  int posted = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSPreferredScrollerStyleDidChangeNotification, nullptr, [&](const auto&) { ++posted; });
  // Turning off before any install returns early: nothing is installed and nothing is posted.
  call("setThinScrollBars", {Value(false)});
  EXPECT_FALSE(services::ThinScrollBars::isInstalled());
  EXPECT_EQ(posted, 0);
  call("setThinScrollBars", {Value(true)});
  // A repeated true is unchanged, so the count stays at one.
  call("setThinScrollBars", {Value(true)});
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(appkit::NSScroller::preferredScrollerStyle(), appkit::NSScrollerStyleOverlay);
  call("setThinScrollBars", {Value(false)});
  EXPECT_EQ(posted, 2);
  EXPECT_TRUE(services::ThinScrollBars::isInstalled());
  // The replacement stays installed but now defers to the previous implementation, which answers
  // legacy.
  EXPECT_EQ(appkit::NSScroller::preferredScrollerStyle(), appkit::NSScrollerStyleLegacy);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
