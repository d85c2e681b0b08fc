/*
 * Tests the app module through a UI runtime loaded with AppModule, on the scratch bundle that
 * AppBundleTest provides. SetUp installs an AppHost whose callbacks read and write the fixture's
 * `scale` and `isolated` fields, so a test steers the module by changing those fields. sync makes
 * a synchronous call; call makes an asynchronous one, runs the loop until its promise settles and
 * expects it to be resolved. A second fixture checks the dock selection module's theme and accent
 * answers for the bundle's images.
 */
#include "shell/services/app_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/utsname.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <regex>

#include "base/log.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/distributed_notification_center.h"
#include "platform/modules/ui_runtime.h"
#include "effects/intro_music.h"
#include "shell/services/app_host.h"
#include "shell/services/app_icons_test_support.h"
#include "shell/services/dock_selection_module.h"
#include "shell/services/module_test_support.h"

namespace {

using services::testing::Outcome;
using velto::Value;
namespace fs = std::filesystem;

class AppModuleTest : public services::testing::AppBundleTest {
 protected:
  void SetUp() override {
    AppBundleTest::SetUp();
    services::AppHost host;
    host.interfaceScale = [this] { return scale; };
    // This mirrors the module's scale range and rounds to hundredths: 2.0 becomes 1.5, and 1.234
    // becomes 1.23.
    host.setInterfaceScale = [this](double s) { return scale = std::clamp(std::round(s * 100) / 100, 0.8, 1.5); };
    host.isolated = [this] { return isolated; };
    // Only "releaseNotes" is reported as set, so forceReleaseNotes comes out true.
    host.instanceFlag = [](const std::string& key) { return key == "releaseNotes"; };
    host.launchConfig = [] {
      Value::Object snapshot;
      snapshot.set("background", false);
      snapshot.set("dataDirectory", Value());
      return Value(snapshot);
    };
    host.launchMarks = [] {
      Value::Object marks;
      marks.set("mainStarted", 12.5);
      return marks;
    };
    services::AppHost::install(host);
    appkit::testing::resetWorkspace();
  }
  void TearDown() override {
    // Tests that only call static methods never start the runtime, so it is stopped only after
    // start().
    if (started) runtime.stop();
    // An empty host is installed so that no callback capturing this fixture outlives it.
    services::AppHost::install({});
    appkit::testing::resetWorkspace();
    AppBundleTest::TearDown();
  }
  void start() {
    runtime.start();
    started = true;
  }
  Value sync(const char* function, Value::Array args = {}) { return runtime.callSync("VeltoApp", function, args); }
  Value call(const char* function, Value::Array args = {}) {
    // A deque keeps references to earlier outcomes valid while new ones are appended.
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoApp", function, args, o.promise());
    // The wait is at most ten seconds; a call that hasn't settled fails the expectation and gives
    // null.
    loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10));
    EXPECT_EQ(o.answer(), "resolved") << function;
    return o.settled() ? o.settlement->value : Value();
  }

  double scale = 1;
  bool isolated = false;
  bool started = false;
  modules::UIRuntime runtime{{modules::ModuleClass::of<AppModule>("AppModule")}};
  std::deque<Outcome> outcomes;
};

TEST_F(AppModuleTest, SystemInfoReadsTheBundleAndTheMachine) {
  // The padded feedback URL must come back trimmed, the whitespace-only email and the integer
  // video tour must come back null, and there is no CFBundleName, so the app name falls back.
  writeInfo(std::string(infoPlist) +
            "<key>CFBundleShortVersionString</key><string>3.1</string>"
            "<key>VCFeedbackURL</key><string>  https://example.com/feedback \n</string>"
            "<key>VCFeedbackEmail</key><string> \t </string>"
            "<key>VCVideoTourURL</key><integer>4</integer>");
  // An empty dictionary is still a dictionary, so updatePrewarm must be an object.
  foundation::UserDefaults::standard().setObject(Value(Value::Object{}), "VCUpdatePrewarm");
  start();
  Value info = sync("systemInfo");
  ASSERT_TRUE(info.isObject());
  const Value::Object& o = info.asObject();
  // This counts every key systemInfo sets, null ones included, so adding a key means changing this
  // number.
  EXPECT_EQ(o.size(), 27u);
  EXPECT_EQ(o.find("appName")->asString(), "Velto");
  EXPECT_EQ(o.find("appVersion")->asString(), "3.1");
  EXPECT_EQ(o.find("appBuild")->asString(), "");
  EXPECT_EQ(o.find("bundleId")->asString(), "com.example.velto-test");
  EXPECT_EQ(o.find("configuration")->asString(), "Release");
  EXPECT_EQ(o.find("feedbackURL")->asString(), "https://example.com/feedback");
  EXPECT_TRUE(o.find("feedbackEmail")->isNull());
  EXPECT_TRUE(o.find("videoTourURL")->isNull());
  EXPECT_TRUE(o.find("releaseNotesURL")->isNull());
  EXPECT_TRUE(o.find("forceReleaseNotes")->asBool());
  EXPECT_FALSE(o.find("isolatedInstance")->asBool());
  // The scratch bundle lies outside both Applications folders.
  EXPECT_FALSE(o.find("inApplicationsFolder")->asBool());
  EXPECT_TRUE(o.find("updatePrewarm")->isObject());
  EXPECT_EQ(o.find("launchMarks")->asObject().find("mainStarted")->asDouble(), 12.5);
  EXPECT_TRUE(o.find("launchedHidden")->isNull());

  struct utsname names {};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(o.find("arch")->asString(), names.machine);
  EXPECT_TRUE(std::regex_match(o.find("osVersion")->asString(), std::regex(R"(\d+\.\d+\.\d+)")));
  // Only the first two characters are compared, because osVersion keeps only the leading numbers
  // of the release.
  EXPECT_EQ(o.find("osVersion")->asString().substr(0, 2), std::string(names.release).substr(0, 2));
  EXPECT_GT(o.find("memoryGB")->asDouble(), 0.1);
  EXPECT_TRUE(o.find("loadAverage1m")->isNumber());

  double now = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count());
  double started = o.find("processStart")->asDouble(), boot = o.find("bootTime")->asDouble();
  // The boot must come before the process start, and the start must lie within the last hour and
  // no more than a second in the future.
  EXPECT_LT(boot, started);
  EXPECT_LE(started, now + 1000);
  EXPECT_GT(started, now - 3600 * 1000);
  Value again = sync("systemInfo");
  // A second call must give the same times, because both are computed once per process.
  EXPECT_EQ(again.asObject().find("processStart")->asDouble(), started);
  EXPECT_EQ(again.asObject().find("bootTime")->asDouble(), boot);
}

TEST_F(AppModuleTest, TheApplicationsFolderTestResolvesLinksOnBothSides) {
  fs::create_directories(root + "/realhome/Applications/Velto.app");
  fs::create_symlink(root + "/realhome", root + "/home");
  fs::create_directories(root + "/Volumes/Velto/Velto.app");
  // The home is given through a link, and both the linked and the real bundle paths must resolve
  // into it.
  EXPECT_TRUE(AppModule::inApplicationsFolder(root + "/home/Applications/Velto.app", root + "/home"));
  EXPECT_TRUE(AppModule::inApplicationsFolder(root + "/realhome/Applications/Velto.app", root + "/home"));
  EXPECT_FALSE(AppModule::inApplicationsFolder(root + "/Volumes/Velto/Velto.app", root + "/home"));
  // A bundle that doesn't exist can't be resolved, so it answers false.
  EXPECT_FALSE(AppModule::inApplicationsFolder(root + "/missing/Velto.app", root + "/home"));
  // A home that merely starts like the app's folder doesn't count.
  fs::create_directories(root + "/realhome2/Applications/Velto.app");
  // The home "/realhome" gives the prefix "/realhome/Applications/", which "/realhome2/..." lacks.
  EXPECT_FALSE(AppModule::inApplicationsFolder(root + "/realhome2/Applications/Velto.app", root + "/realhome"));
}

TEST_F(AppModuleTest, ScaleConstantsAndPassThroughs) {
  start();
  EXPECT_EQ(runtime.modules().at(0).constants.find("apiVersion")->asInt(), 99);
  EXPECT_EQ(sync("interfaceScaleRange"), Value(Value::Array{Value(0.8), Value(1.5)}));
  // The host setter clamps 2.0 to 1.5, and the module answers with what the setter returned.
  EXPECT_EQ(call("setInterfaceScale", {Value(2.0)}), Value(1.5));
  EXPECT_EQ(sync("interfaceScale"), Value(1.5));
  EXPECT_EQ(sync("launchConfig").asObject().find("background")->asBool(), false);
  EXPECT_EQ(call("share", {Value("https://example.com"), Value(), Value(), Value()}), Value());
  EXPECT_EQ(call("shareText", {Value("hi"), Value(), Value()}), Value());
  // A time of 0.0 asks for every report, and the scratch setup has none.
  EXPECT_EQ(call("crashReports", {Value(0.0)}), Value(Value::Array{}));
  Value hardware = call("hardwareInfo");
  for (const char* key : {"chip", "memoryGB", "hardwareDecode", "displays", "maxScale"})
    EXPECT_TRUE(hardware.asObject().find(key)) << key;
  Value sample = call("diagnosticsSample");
  for (const char* key : {"footprintMB", "cpuMs", "freeDiskGB", "dragRegionRebuilds"})
    EXPECT_TRUE(sample.asObject().find(key)) << key;
  call("playIntroMusic", {Value(Value::Object{}), Value(true)});
  // Playing with muted set to true must leave the shared player muted, and the next call must
  // unmute it.
  EXPECT_TRUE(effects::IntroMusic::shared().muted());
  call("setIntroMusicMuted", {Value(false)});
  EXPECT_FALSE(effects::IntroMusic::shared().muted());
}

TEST_F(AppModuleTest, ExternalURLsNeedASchemeAndGoToTheWorkspace) {
  start();
  auto& workspace = appkit::NSWorkspace::shared();
  // Only mailto has a default application; the cases expect file: to open anyway and
  // unknown-scheme: not to.
  workspace.setDefaultApplication("mailto", "/Applications/Mail.app");
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"word", false}, {"", false}, {"://x", false}, {"1http://x", false}, {"http ://x", false},
      {"mailto:someone@example.com", true}, {"file:///tmp", true}, {"unknown-scheme:x", false},
  };
  // Each case checks the module's answer, whether the syntax check rejects the URL or the
  // workspace does.
  for (const Case& c : cases) EXPECT_EQ(call("openExternalURL", {Value(c.url)}), Value(c.opened)) << c.url;
  // The workspace records only the two URLs that opened, in call order.
  EXPECT_EQ(workspace.openedURLs(), (std::vector<std::string>{"mailto:someone@example.com", "file:///tmp"}));
}

TEST_F(AppModuleTest, IconsAreListedChosenAndRestoredOnCreation) {
  // The stored "midnight" choice must be applied by the restore that creation queues.
  foundation::UserDefaults::standard().setObject(Value("midnight"), "VCAppIcon");
  start();
  auto& app = appkit::NSApplication::shared();
  // Right after start the icon is still unchanged, because the restore waits for the main queue;
  // runUntilIdle then runs it.
  EXPECT_FALSE(app.hasCustomApplicationIconImage());
  loop().runUntilIdle();
  EXPECT_EQ(app.applicationIconImage(), AppIcons::image("midnight", 512));

  Value icons = call("appIcons", {Value(64.0)});
  // There are fourteen variants, and the last is the flat charcoal one.
  ASSERT_EQ(icons.asArray().size(), 14u);
  const Value::Object& last = icons.asArray().back().asObject();
  EXPECT_EQ(last.find("id")->asString(), "noir-flat");
  EXPECT_EQ(last.find("name")->asString(), "Charcoal");
  EXPECT_TRUE(last.find("flat")->asBool());
  auto preview = appkit::NSImage::fromDataURL(last.find("preview")->asString());
  ASSERT_TRUE(preview);
  // A request for 64 points is drawn at twice the size, 128 pixels.
  EXPECT_EQ(preview->size(), (appkit::NSSize{128, 128}));
  // A size past the bound is drawn at the bound; one that isn't a positive number has no previews.
  auto big = appkit::NSImage::fromDataURL(call("appIcons", {Value(1200.0)}).asArray()[3]["preview"].asString());
  ASSERT_TRUE(big);
  // A request for 1200 is clamped to 128 and drawn at 256 pixels.
  EXPECT_EQ(big->size(), (appkit::NSSize{256, 256}));
  // Zero, a negative number and NaN still list every variant, but each with a null preview.
  for (double size : {0.0, -5.0, std::nan("")}) {
    Value records = call("appIcons", {Value(size)});
    ASSERT_EQ(records.asArray().size(), 14u) << size;
    for (const Value& record : records.asArray()) EXPECT_TRUE(record["preview"].isNull()) << size;
  }

  // An isolated instance stores and applies, but tells the Dock tile plug-in nothing.
  std::vector<std::string> heard;
  auto& centre = foundation::DistributedNotificationCenter::defaultCenter();
  // The notification name is built from the scratch bundle's identifier.
  auto token = centre.addObserver("com.example.velto-test.AppIconChanged", [&](const std::string&, const Value& info) {
    heard.push_back(info.asObject().find("icon")->asString());
  });
  isolated = true;
  call("setAppIcon", {Value("ocean")});
  EXPECT_EQ(call("appIcon"), Value("ocean"));
  EXPECT_EQ(app.applicationIconImage(), AppIcons::image("ocean", 512));
  isolated = false;
  call("setAppIcon", {Value("mono")});
  // Delivery is asynchronous, so the loop runs until the notification is heard; only "mono" must
  // arrive, because "ocean" was set while isolated.
  ASSERT_TRUE(loop().runUntil([&] { return !heard.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(heard, std::vector<std::string>{"mono"});
  call("setAppIcon", {Value("not-an-icon")});
  // An unknown id leaves the current icon as it was.
  EXPECT_EQ(call("appIcon"), Value("mono"));
  centre.removeObserver(token);
}

TEST_F(AppModuleTest, TheDockHasNoEntryToFindOrAdd) {
  start();
  EXPECT_EQ(call("isInDock"), Value(false));
  EXPECT_EQ(call("addToDock"), Value(false));
  services::ServicesHost host = services::ServicesHost::current();
  // Once the services host reports a background instance, addToDock must log why and still answer
  // false.
  host.background = [] { return true; };
  services::ServicesHost::install(host);
  velto::log::Capture capture;
  EXPECT_EQ(call("addToDock"), Value(false));
  EXPECT_THAT(capture.lines(), ::testing::Contains(::testing::HasSubstr(
                                   "VeltoSystem: background instance, not adding to the Dock")));
}

class DockSelectionModuleTest : public services::testing::AppBundleTest {
 protected:
  void TearDown() override {
    // This fixture's only test always starts the runtime, so it stops unconditionally.
    runtime.stop();
    AppBundleTest::TearDown();
  }
  Value call(const char* function, Value::Array args) {
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoDockSelection", function, args, o.promise());
    loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10));
    EXPECT_EQ(o.answer(), "resolved") << function;
    return o.settled() ? o.settlement->value : Value();
  }
  modules::UIRuntime runtime{{modules::ModuleClass::of<DockSelectionModule>("DockSelectionModule")}};
  std::deque<Outcome> outcomes;
};

TEST_F(DockSelectionModuleTest, ThemesAndAccentsOfSourcesOrNull) {
  runtime.start();
  std::string red = "file://" + bundle + "/Contents/Resources/AppIcon-midnight.png";
  Value::Object template_;
  template_.set("kind", "template");
  template_.set("fill", "#FF0000FF");
  // The fixture's red image must give a template theme with the fill "#FF0000FF".
  EXPECT_EQ(call("iconTheme", {Value(red), Value()}), Value(template_));
  EXPECT_EQ(call("iconTheme", {Value(), Value("")}), Value());
  // Having no source, or having a remote one, must give null rather than a theme.
  EXPECT_EQ(call("iconTheme", {Value("https://example.com/a.png"), Value()}), Value());
  // The accent is six hex digits, without the alpha of the theme's fill.
  EXPECT_EQ(call("iconAccent", {Value(red)}), Value("#FF0000"));
  EXPECT_EQ(call("iconAccent", {Value("")}), Value());
  EXPECT_EQ(call("iconAccent", {Value("file:///nonexistent.png")}), Value());
}

}  // namespace
