/*
 * Tests the shell module through a UI runtime that listens to its events. The fixture gives the
 * distributed notification centre a private folder and captures the quit-cancelled handler the
 * module installs. It clears the switcher hold and records every event with its generation. The
 * helpers start or reload the UI, call module functions and wait for their promises, and feed
 * synthetic modifier-key events to the application. Together they check the app events,
 * appearance, pasteboard, bang-list rejection, dictation and Dock reopen.
 */
#include "shell/shell_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "platform/appkit/application.h"
#include "platform/appkit/event.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/distributed_notification_center.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_info.h"
#include "platform/modules/ui_runtime.h"
#include "platform/runtime/class.h"
#include "platform/runtime/object.h"
#include "shell/host_services.h"
#include "shell/windows/switcher_hold.h"
#include "shell/shell_app.h"
#include "shell/services/services_host.h"
#include "shell/shell_test_support.h"

namespace {

using ::testing::ElementsAre;
using shell::testing::EventRecord;

struct Outcome {
  std::optional<modules::Promise::Settlement> settlement;
  modules::Promise promise() {
    // The settlement is written into this Outcome, so it must outlive the call. Waking the main
    // run loop lets a waiting runUntil check again.
    return modules::Promise([this](modules::Promise::Settlement s) {
      settlement = std::move(s);
      foundation::RunLoop::main().wake();
    });
  }
};

class ShellModuleTest : public shell::testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Screen-lock notices travel between this user's processes: this process's stay in its own
    // folder, chosen before the notification centre is first used and kept until the process ends.
    static const std::string* runtimeFolder = [] {
      char pattern[] = "/tmp/velto-shell-XXXXXX";
      // mkdtemp rewrites the pattern in place. On failure the folder is empty, and the assertion
      // below stops the test.
      auto* made = new std::string(::mkdtemp(pattern) ? pattern : "");
      std::atexit([] { std::filesystem::remove_all(*runtimeFolder); });
      return made;
    }();
    ASSERT_FALSE(runtimeFolder->empty());
    // Set on every SetUp, before any notification centre use in the test.
    foundation::ProcessInfo::processInfo().setEnvironmentValue("XDG_RUNTIME_DIR", *runtimeFolder);
    // The host hands the module's handler to the fixture. A null handler from teardown leaves
    // quitCancelled empty, which the reload test checks.
    ShellHostServices::install(nullptr, [this](std::function<void()> handler) { quitCancelled = std::move(handler); });
    record.attach(runtime);
    // The hold is process-wide, so a value left by an earlier test could fire a release.
    SwitcherHold::held() = 0;
  }
  void TearDown() override {
    // Stopping first lets the last instance tear down before the base fixture clears the shared
    // state.
    runtime.stop();
    ShellTest::TearDown();
  }

  // Starts a run of the UI that listens to "onAppEvent".
  void startListening() {
    // A second call reloads, so its events come from the next generation.
    if (runtime.isRunning()) {
      runtime.reload();
    } else {
      runtime.start();
    }
    // The listener is added after start, so the module attaches "onAppEvent" through its observe
    // hook.
    runtime.addListener("VeltoShell", "onAppEvent");
    loop().runUntilIdle();
  }
  std::vector<std::string> appEvents() {
    std::vector<std::string> types;
    for (const auto& e : record.named("onAppEvent")) types.push_back(e.body["type"].asString());
    return types;
  }
  void flagsChanged(uint64_t flags) {
    // Sent through the application, so the module's local flags monitor sees it.
    appkit::NSApplication::shared().sendEvent(
        appkit::NSEvent::keyEvent(appkit::NSEventType::flagsChanged, {0, 0}, flags, 0, 0, {}));
  }
  velto::Value call(const char* function, velto::Value::Array args = {}) {
    Outcome o;
    runtime.callAsync("VeltoShell", function, args, o.promise());
    // Gives up after five seconds; the expectation then reports the function that failed to
    // resolve.
    loop().runUntil([&] { return o.settlement.has_value(); }, std::chrono::seconds(5));
    EXPECT_TRUE(o.settlement && o.settlement->resolved) << function;
    return o.settlement ? o.settlement->value : velto::Value();
  }

  std::function<void()> quitCancelled;
  modules::UIRuntime runtime{{modules::ModuleClass::of<ShellModule>("ShellModule")}};
  EventRecord record;
};

TEST_F(ShellModuleTest, ReportsLossOfActivitySleepAndSwitcherRelease) {
  startListening();
  foundation::NotificationCenter::defaultCenter().post(appkit::NSApplicationDidResignActiveNotification);
  appkit::NSWorkspace::shared().notificationCenter().post("NSWorkspaceWillSleepNotification");
  appkit::NSWorkspace::shared().notificationCenter().post(appkit::NSWorkspaceSessionDidResignActiveNotification);
  // Will-sleep and session-resign each give "lockedOrAsleep", after the resign-active report.
  EXPECT_THAT(appEvents(), ElementsAre("resignActive", "lockedOrAsleep", "lockedOrAsleep"));

  // The switcher is released when its modifiers are no longer all down; an empty hold never fires.
  using namespace appkit::NSEventModifierFlags;
  // The hold is still 0, so this event fires nothing.
  flagsChanged(command);
  SwitcherHold::held() = command | shift;
  // Every held modifier is still down, so the hold stays.
  flagsChanged(command | shift | option);
  EXPECT_EQ(SwitcherHold::held(), command | shift);
  // Shift came up, so this fires the release and clears the hold.
  flagsChanged(command);
  EXPECT_EQ(SwitcherHold::held(), 0u);
  // An empty hold fires nothing, so just one release is recorded.
  flagsChanged(0);
  EXPECT_THAT(appEvents(), ElementsAre("resignActive", "lockedOrAsleep", "lockedOrAsleep", "switcherReleased"));
}

TEST_F(ShellModuleTest, TheAppearanceFollowsTheSystemUnlessTheUISetsOneAndEachChangeIsAnEvent) {
  startListening();
  auto& app = appkit::NSApplication::shared();
  EXPECT_EQ(call("isDarkAppearance"), velto::Value(false));
  // The system turns dark, so the effective appearance changes and the first event, true, is sent.
  app.setSystemAppearance(appkit::NSAppearanceNameDarkAqua);  // the desktop turned dark
  EXPECT_EQ(call("isDarkAppearance"), velto::Value(true));
  call("setAppearance", {velto::Value("light")});
  EXPECT_EQ(call("isDarkAppearance"), velto::Value(false));
  // The UI's light choice still holds, so the effective appearance doesn't change and no event is
  // sent.
  app.setSystemAppearance(appkit::NSAppearanceNameAqua);  // hidden by the UI's own choice
  call("setAppearance", {velto::Value("dark")});
  // Back to the system's light, after the dark choice, which gives the last two events, true then
  // false.
  call("setAppearance", {velto::Value("system")});  // follows the system (light) again
  std::vector<bool> darks;
  for (const auto& e : record.named("onAppEvent")) {
    EXPECT_EQ(e.body["type"], velto::Value("appearance"));
    darks.push_back(e.body["dark"].asBool());
  }
  EXPECT_THAT(darks, ElementsAre(true, false, true, false));
}

TEST_F(ShellModuleTest, AScreenLockIsReportedTwice) {
  startListening();
  ASSERT_TRUE(foundation::DistributedNotificationCenter::defaultCenter().post("com.apple.screenIsLocked"));
  // The notice goes through the distributed centre, so the test waits instead of expecting it at
  // once.
  loop().runUntil([&] { return appEvents().size() >= 2; }, std::chrono::seconds(5));
  EXPECT_THAT(appEvents(), ElementsAre("lockedOrAsleep", "screenLocked"));
}

TEST_F(ShellModuleTest, AfterAReloadOnlyTheNewInstanceReports) {
  startListening();
  startListening();  // reload: the old instance's teardown removes its observers and handler
  // After reload, the handler held here is the one the new instance installed; the old teardown
  // didn't clear it.
  ASSERT_TRUE(quitCancelled);
  quitCancelled();
  foundation::NotificationCenter::defaultCenter().post(appkit::NSApplicationDidResignActiveNotification);
  SwitcherHold::held() = appkit::NSEventModifierFlags::command;
  flagsChanged(0);
  auto events = record.named("onAppEvent");
  EXPECT_THAT(appEvents(), ElementsAre("quitCancelled", "resignActive", "switcherReleased"));
  // Generation 2 means every event came from the reloaded instance, and none from the old one.
  for (const auto& e : events) EXPECT_EQ(e.generation, 2u);

  // Stopping the UI tears the last instance down: its handler goes too.
  runtime.stop();
  loop().runUntilIdle();
  EXPECT_FALSE(quitCancelled);
}

TEST_F(ShellModuleTest, ThePasteboardFunctionsAreServedInOrderOnTheMainQueue) {
  runtime.start();
  auto& pasteboard = appkit::NSPasteboard::generalPasteboard();
  pasteboard.clearContents();
  // Reads the empty pasteboard, so the UI sees the empty text.
  EXPECT_EQ(call("readText"), velto::Value("")) << "the empty text, not null";

  struct Case {
    const char* text;
    bool url;
  };
  // The space fails the URL check, and "word" has no colon; the https and mailto texts both get
  // the URL type.
  for (Case c : {Case{"https://example.com/a b", false}, Case{"word", false}, Case{"https://example.com/", true},
                 Case{"mailto:someone@example.com", true}}) {
    // The copy is queued on the main queue; readText's promise is waited on afterwards, so the
    // copy has landed by then.
    runtime.callSync("VeltoShell", "copyURL", {c.text});
    EXPECT_EQ(call("readText"), velto::Value(c.text));
    EXPECT_EQ(pasteboard.stringForType(appkit::NSPasteboardTypeURL).has_value(), c.url) << c.text;
  }
  runtime.callSync("VeltoShell", "copyText", {"plain"});
  EXPECT_EQ(call("readText"), velto::Value("plain"));
  // copyText clears the pasteboard, so the URL type from the last copyURL is gone.
  EXPECT_FALSE(pasteboard.stringForType(appkit::NSPasteboardTypeURL).has_value());
}

TEST_F(ShellModuleTest, TheBangListRejectsWithItsOwnCode) {
  // A loopback port nobody listens on: the download fails at once.
  services::ServicesHost host;
  host.testValue = [](const std::string& key) {
    // Only the "bangsUrl" key is answered, with a loopback address on port 1.
    return key == "bangsUrl" ? std::optional<std::string>("http://127.0.0.1:1/bangs.json") : std::nullopt;
  };
  services::ServicesHost::install(host);
  runtime.start();
  Outcome o;
  // A null etag means an unconditional download.
  runtime.callAsync("VeltoShell", "fetchBangList", {nullptr}, o.promise());
  loop().runUntil([&] { return o.settlement.has_value(); }, std::chrono::seconds(5));
  ASSERT_TRUE(o.settlement);
  EXPECT_FALSE(o.settlement->resolved);
  EXPECT_EQ(o.settlement->code, "ERR_BANG_LIST");
  EXPECT_FALSE(o.settlement->message.empty());
  // Installing an empty host undoes the override for later tests.
  services::ServicesHost::install({});
}

TEST_F(ShellModuleTest, DictationIsAskedAlongTheResponderChain) {
  // Static, because the method's lambda can capture nothing.
  static int asked;
  asked = 0;
  // The class is defined once per process and reused when the test runs again, so the method is
  // added only the first time.
  runtime::Class* existing = runtime::Class::named("DictationDelegate");
  runtime::Class& cls = existing ? *existing : runtime::Class::define("DictationDelegate", &runtime::Object::rootClass());
  if (!existing) cls.method(runtime::Selector<void(const runtime::Id&)>("startDictation:"), [](runtime::Object&, const runtime::Id&) { ++asked; });
  auto delegate = std::make_shared<runtime::Object>(cls);
  // The delegate answers "startDictation:" when the action travels the responder chain.
  appkit::NSApplication::shared().setDelegate(delegate);
  runtime.start();
  runtime.callSync("VeltoShell", "startDictation", {});
  // startDictation only queues the action, so nothing has run until the loop drains.
  EXPECT_EQ(asked, 0) << "scheduled, not done on the UI's thread";
  loop().runUntilIdle();
  EXPECT_EQ(asked, 1);
}

TEST(ShellApp, AReopenFromTheDockIsHandledEvenWithVisibleWindows) {
  // Reopen answers true whether or not windows are visible.
  EXPECT_TRUE(ShellApp::reopen(true));
  EXPECT_TRUE(ShellApp::reopen(false));
}

}  // namespace
