/*
 * Exercises QuitFlow against a fake UI module that listens on the app and window channels, a
 * runtime-defined application delegate that forwards applicationShouldTerminate to the shared
 * flow, and host and program hooks that record what they are asked. Time moves only through
 * loop(), so the 5 s late-save timer fires exactly when a test advances it. Modal answers are
 * queued with appkit::testing::answerNextModal, and alerts started with a completion handler are
 * found and answered through pendingAlert. SetUp and TearDown reset the flow, the menu state, the
 * hooks and the test application, so no test sees another's attempt count, timer or observers.
 */
#include "shell/services/quit_flow.h"

#include <gmock/gmock.h>

#include "base/log.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/testing.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime.h"
#include "platform/runtime/class.h"
#include "shell/module_lifetime.h"
#include "shell/menus/menu_state.h"
#include "shell/services/document_store.h"
#include "shell/services/services_test_support.h"
#include "shell/shell_events.h"
#include "shell/shell_testing.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using services::QuitFlow;
using Reply = appkit::NSApplicationTerminateReply;
namespace fs = std::filesystem;

// The UI's side: holds "onAppEvent" and "onWindowEvent" as the shell and window modules do.
class QuitUI : public modules::Module {
 public:
  // The lifetime's retire callback and the detach in onDestroy mirror how the real shell and
  // window modules leave ShellEvents.
  std::shared_ptr<ModuleLifetime> lifetime = ModuleLifetime::make();
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoQuitUI").events({"onAppEvent", "onWindowEvent"});
    d.onCreate([this] {
      lifetime->begin(*this, [this] { ShellEvents::retire(this); });
      // Attaching both channels is what makes shouldTerminate take the UI path.
      ShellEvents::attach(ShellEvents::Channel::app, shared_from_this(), lifetime);
      ShellEvents::attach(ShellEvents::Channel::window, shared_from_this(), lifetime);
    });
    d.onDestroy([this] {
      lifetime->end();
      ShellEvents::detach(this, nullptr);
    });
    return d;
  }
};

runtime::Class& delegateClass() {
  // The class is defined once and reused by every test.
  static runtime::Class& cls = [&]() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("QuitFlowTestDelegate", &runtime::Object::rootClass());
    c.method(appkit::sel::applicationShouldTerminate,
             [](runtime::Object&) { return QuitFlow::shared().shouldTerminate(); });
    return c;
  }();
  return cls;
}

class QuitFlowTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    appkit::testing::reset();
    shell::testing::reset();
    // The flow is reset before the hooks are installed, so the new alive_ token voids timers left
    // by an earlier test.
    QuitFlow::shared().reset();
    MenuState::current() = {};
    services::QuitFlowHost host;
    host.recordLaunchLayout = [this] { calls.push_back("recordLaunchLayout"); };
    host.forgetLaunchPictures = [this] { calls.push_back("forgetLaunchPictures"); };
    host.cancelHoverLossAtQuit = [this] { calls.push_back("cancelHoverLoss"); };
    host.reportHoverLossAtQuit = [this] { calls.push_back("reportHoverLoss"); };
    // Each test can set background before terminating to choose whether the instance counts as a
    // background one.
    host.background = [this] { return background; };
    services::QuitFlowHost::install(host);
    services::QuitFlowPrograms programs;
    // afterUpdatesQuitting shows whether the last program hook called was beginQuit or resume.
    programs.beginQuit = [this] { afterUpdatesQuitting = true; };
    programs.resume = [this] { afterUpdatesQuitting = false; };
    services::QuitFlowPrograms::install(programs);
    // The delegate is set last, once the hooks it will reach are in place.
    appkit::NSApplication::shared().setDelegate(delegate);
  }
  void TearDown() override {
    // Stopping the runtime before idling the loop lets destruction callbacks run inside this test.
    if (runtime.isRunning()) runtime.stop();
    loop().runUntilIdle();
    QuitFlow::shared().reset();
    services::QuitFlowHost::install({});
    services::QuitFlowPrograms::install({});
    shell::testing::reset();
    appkit::testing::reset();
    ServicesTest::TearDown();
  }
  void startUI() {
    // Only the type of each "onAppEvent" body is recorded, in order.
    runtime.setEventSink([this](const std::string&, const std::string& event, const velto::Value& body) {
      if (event == "onAppEvent") appEvents.push_back(body["type"].asString());
    });
    runtime.start();
    runtime.addListener("VeltoQuitUI", "onAppEvent");
    runtime.addListener("VeltoQuitUI", "onWindowEvent");
    loop().runUntilIdle();
  }
  appkit::NSApplication& app() { return appkit::NSApplication::shared(); }
  std::shared_ptr<appkit::NSAlert> pendingAlert() {
    // Returns the first pending alert, or null when none is showing.
    for (const auto& m : appkit::testing::pendingModals())
      if (auto alert = std::dynamic_pointer_cast<appkit::NSAlert>(m)) return alert;
    return nullptr;
  }

  runtime::Id delegate = std::make_shared<runtime::Object>(delegateClass());  // the application holds it weakly
  modules::UIRuntime runtime{{modules::ModuleClass::of<QuitUI>("QuitUI")}};
  std::vector<std::string> appEvents, calls;
  bool background = false;
  bool afterUpdatesQuitting = false;
};

TEST_F(QuitFlowTest, TheUIIsToldOnceAndItsYesQuitsWithoutAnyAlert) {
  startUI();
  services::DocumentStore::write("session", "saved");
  app().terminate(nullptr);
  EXPECT_TRUE(app().isTerminating());
  EXPECT_THAT(appEvents, ElementsAre("willQuit"));
  // Replying at 4 s, before the 5 s timer fires, means no late-save alert is ever shown.
  loop().advance(std::chrono::seconds(4));
  QuitFlow::shared().replyToTerminate(true);
  loop().runUntilIdle();
  EXPECT_TRUE(app().isTerminated());
  // reportHoverLoss comes from shouldTerminate, and recordLaunchLayout shows the store flushed.
  EXPECT_THAT(calls, ElementsAre("reportHoverLoss", "recordLaunchLayout"));
  EXPECT_TRUE(appkit::testing::modalsShown().empty());
  EXPECT_EQ(contents(data + "/session"), "saved");
  EXPECT_EQ(QuitFlow::shared().phase(), QuitFlow::Phase::idle);
}

TEST_F(QuitFlowTest, DownloadsInProgressAreConfirmedFirst) {
  startUI();
  struct Case {
    int64_t downloads;
    long answer;
    const char* informative;  // null: no alert
    Reply reply;
  } cases[] = {
      {1, appkit::NSAlertSecondButtonReturn,
       "You have 1 download in progress. If you quit now, this download will be cancelled.", Reply::cancel},
      {3, appkit::NSAlertSecondButtonReturn,
       "You have 3 downloads in progress. If you quit now, these downloads will be cancelled.", Reply::cancel},
      {3, appkit::NSAlertFirstButtonReturn,
       "You have 3 downloads in progress. If you quit now, these downloads will be cancelled.", Reply::later},
      // Last: the "Cancel" queued for these would stop the quit if an alert asked.
      {0, 0, nullptr, Reply::later},
      {-2, 0, nullptr, Reply::later},
  };
  for (const auto& c : cases) {
    // Each case starts from a reset flow, so attempts and timers do not carry over.
    QuitFlow::shared().reset();
    appEvents.clear();
    MenuState::current().downloadsInProgress = c.downloads;
    appkit::testing::answerNextModal({c.informative ? c.answer : appkit::NSAlertSecondButtonReturn, {}, false});
    EXPECT_EQ(QuitFlow::shared().shouldTerminate(), c.reply) << c.downloads;
    loop().runUntilIdle();
    if (c.informative) {
      EXPECT_EQ(QuitFlow::downloadWarning(c.downloads), c.informative);
    }
    // "willQuit" is sent only when the quit proceeds, which is when the reply is later.
    EXPECT_EQ(appEvents.size(), c.reply == Reply::later ? 1u : 0u) << c.downloads;
  }
}

TEST_F(QuitFlowTest, ALateSaveAsksEveryFiveSecondsAndALateAnswerClosesTheAlert) {
  startUI();
  app().terminate(nullptr);
  // At 4999 ms the timer has not fired; the single extra millisecond fires it.
  loop().advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(pendingAlert());
  loop().advance(std::chrono::milliseconds(1));
  auto alert = pendingAlert();
  ASSERT_TRUE(alert);
  EXPECT_THAT(alert->messageText, HasSubstr(" can't save your session right now."));
  EXPECT_THAT(alert->buttons(), ElementsAre("Wait", "Quit Without Saving"));

  // "Wait" re-arms the timer, so the next alert comes 5 s later.
  alert->answer(appkit::NSAlertFirstButtonReturn);  // Wait
  loop().runUntilIdle();
  EXPECT_FALSE(pendingAlert());
  loop().advance(std::chrono::seconds(5));
  alert = pendingAlert();
  ASSERT_TRUE(alert);

  // A yes while the alert shows aborts it and moves on to quitting.
  QuitFlow::shared().replyToTerminate(true);  // the UI answers while the alert shows
  loop().runUntilIdle();
  EXPECT_FALSE(alert->isShowing());
  EXPECT_TRUE(app().isTerminated());
  EXPECT_FALSE(pendingAlert());
}

TEST_F(QuitFlowTest, QuitWithoutSavingClosesTheStoreAndQuits) {
  startUI();
  put(data + "/session", "last saved");
  app().terminate(nullptr);
  loop().advance(std::chrono::seconds(5));
  auto alert = pendingAlert();
  ASSERT_TRUE(alert);
  // "Quit Without Saving" closes the store, so the later write and flush leave the file on disk as
  // it was last saved.
  alert->answer(appkit::NSAlertSecondButtonReturn);
  loop().runUntilIdle();
  EXPECT_TRUE(app().isTerminated());
  services::DocumentStore::write("session", "half a session");
  services::DocumentStore::flush();
  EXPECT_EQ(contents(data + "/session"), "last saved");
  // The UI's late answer after the decision changes nothing.
  QuitFlow::shared().replyToTerminate(false);
  EXPECT_TRUE(app().isTerminated());
}

TEST_F(QuitFlowTest, ABackgroundInstanceOnlyLogsAndWaitsOn) {
  background = true;
  velto::log::Capture log;
  startUI();
  app().terminate(nullptr);
  // 15 s gives three timer firings, at 5, 10 and 15 s, each logging a Wait and re-arming.
  loop().advance(std::chrono::seconds(15));
  EXPECT_TRUE(appkit::testing::modalsShown().empty());
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_THAT(log.lines()[0], HasSubstr("[shell] quit alert: "));
  EXPECT_THAT(log.lines()[0], HasSubstr("(Wait / Quit Without Saving): Wait"));
  QuitFlow::shared().replyToTerminate(true);
  loop().runUntilIdle();
  EXPECT_TRUE(app().isTerminated());
}

TEST_F(QuitFlowTest, ANoOrALostUIKeepsTheAppRunning) {
  startUI();
  // Replies while idle return early and do not count an attempt.
  QuitFlow::shared().replyToTerminate(true);  // idle: nothing to answer
  QuitFlow::shared().replyToTerminate(false);
  EXPECT_EQ(QuitFlow::shared().attempt(), 0);
  put(data + "/hover-lost-at-quit.json", "{}");
  app().terminate(nullptr);
  // A no while saving cancels the timer, runs the resume and cancel hooks and deletes the held
  // hover-loss file.
  QuitFlow::shared().replyToTerminate(false);
  // Advancing 10 s shows no timer or alert survives the refusal.
  loop().advance(std::chrono::seconds(10));
  EXPECT_FALSE(app().isTerminating());
  EXPECT_FALSE(app().isTerminated());
  EXPECT_EQ(QuitFlow::shared().phase(), QuitFlow::Phase::idle);
  EXPECT_FALSE(fs::exists(data + "/hover-lost-at-quit.json"));
  EXPECT_THAT(calls, ElementsAre("reportHoverLoss", "cancelHoverLoss"));
  EXPECT_FALSE(pendingAlert());
  EXPECT_FALSE(afterUpdatesQuitting);
}

TEST_F(QuitFlowTest, WithoutTheUIAQuitGoesAheadAtOnce) {
  // No UI is started, so neither channel is attached and the quit goes ahead now.
  EXPECT_EQ(QuitFlow::shared().shouldTerminate(), Reply::now);
  EXPECT_EQ(QuitFlow::shared().phase(), QuitFlow::Phase::idle);
}

TEST_F(QuitFlowTest, TheQuitCommandAsksFirstWhenTheUIWantsIt) {
  startUI();
  MenuState::current().warnBeforeQuitting = true;
  // The queued answer presses Cancel with the suppression box ticked, so the event is sent but the
  // app does not terminate.
  appkit::testing::answerNextModal({appkit::NSAlertSecondButtonReturn, {}, true});  // Cancel, don't ask again
  QuitFlow::shared().confirm();
  EXPECT_THAT(appEvents, ElementsAre("quitWarningSuppressed"));
  EXPECT_FALSE(app().isTerminating());

  MenuState::current().warnBeforeQuitting = false;
  // With the warning off, terminate runs at once and shouldTerminate sends "willQuit".
  QuitFlow::shared().confirm();
  EXPECT_TRUE(app().isTerminating());
  EXPECT_THAT(appEvents, ElementsAre("quitWarningSuppressed", "willQuit"));
}

TEST_F(QuitFlowTest, CommittingTheHeldHoverLossKeepsTheNewestTwenty) {
  struct Case {
    int before;
    const char* uuid;
    size_t removed;
  } cases[] = {{19, "m-new", 0}, {24, "m-new", 5}, {24, "0-first", 4}};
  for (const auto& c : cases) {
    fs::remove_all(data);
    fs::create_directories(data);
    // Existing files are named a10 upward, so they list in numeric order.
    for (int i = 0; i < c.before; ++i) put(data + "/hover-lost-at-quit-committed-a" + std::to_string(10 + i) + ".json", "{}");
    put(data + "/hover-lost-at-quit.json", std::string("{\"uuid\":\"") + c.uuid + "\",\"properties\":{}}");
    services::QuitFlowHost host;
    host.hoverLossReportedAtQuitIsOpen = [] { return true; };
    host.hoverLossReportedAtQuitSeconds = [] { return int64_t{100000}; };
    // This host replaces the one from SetUp and defines only the two hooks the commit needs.
    services::QuitFlowHost::install(host);
    QuitFlow::commitHeldHoverLoss();
    std::string written = data + "/hover-lost-at-quit-committed-" + c.uuid + ".json";
    ASSERT_TRUE(fs::exists(written)) << c.uuid;
    // The test expects the 100000 reported seconds to be written as 86400.
    EXPECT_THAT(contents(written), HasSubstr("\"lost_seconds\":86400"));
    EXPECT_FALSE(fs::exists(data + "/hover-lost-at-quit.json"));
    auto left = services::DocumentStore::list("hover-lost-at-quit-committed-");
    EXPECT_EQ(left.size(), c.before + 1 - c.removed) << c.before << " " << c.uuid;
    if (c.removed) {
      // With 5 removed, a15 is first; with 4 removed, "0-first" precedes a14.
      EXPECT_EQ(left[c.removed == 4 ? 1 : 0], "hover-lost-at-quit-committed-a" + std::to_string(10 + c.removed) + ".json");
    }
  }
}

}  // namespace
