// VeltoTabs as the UI runs it: the synchronous tab-switch functions on the JavaScript thread,
// link routing, the launch tab's claim, transfers, the strip mirror and the page-view calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_presses.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_events.h"
#include "host/windows/tab_strip.h"
#include "host/windows/window_controller.h"
#include "pages/module_call_test_support.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine.h"
#include "platform/engine/window.h"
#include "platform/modules/ui_runtime.h"

namespace {

using ::testing::HasSubstr;
using velto::Value;

// Fixture that starts a UIRuntime holding only the tabs module. JavaScript-thread work runs inline
// and is counted, and only "tabs" events are kept. Tests reach the module through sync() and the
// inherited call() and okValue().
class TabsModuleTest : public pages::testing::ModuleCallTest {
 protected:
  // Parking and strip state are reset before the runtime starts, so each test begins without
  // parked tabs or strip entries from an earlier test.
  void SetUp() override {
    ModuleCallTest::SetUp();
    VeltoTabParking::resetForTesting();
    VeltoTabStrip::resetForTesting();
    runtime_ = std::make_unique<modules::UIRuntime>(
        std::vector<modules::ModuleClass>{{"TabsModule", pages::moduleMaker("tabs")}});
    // The runner runs the work at once on the caller's thread, so a sync call or a
    // runOnJavaScriptThread call has finished before the next line. jsRuns_ counts each use, and
    // the runner test expects exactly 1 after one direct run.
    runtime_->setJavaScriptThreadRunner([this](std::function<void()> work) {
      ++jsRuns_;
      work();
    });
    // The first argument is ignored and any event not named "tabs" is dropped. Each kept body
    // carries "name" (such as "tabs.strips") and "data", which the strip test reads.
    runtime_->setEventSink([this](const std::string&, const std::string& event, const Value& body) {
      if (event == "tabs") events_.push_back(body);
    });
    runtime_->start();
    // An 800 by 300-point content area is not implied here: the window is 800 by 600 and titled.
    // It is not on screen until a test calls makeKeyAndOrderFront, which devScrollZoom's answer
    // depends on.
    window_ = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), appkit::NSWindowStyleMask::titled);
  }
  void TearDown() override {
    // runtime_ can already be null, because the runner test stops and resets it itself.
    if (runtime_) runtime_->stop();
    // Each view made by view() is unregistered by tab with nullptr and taken out of its superview,
    // so the registry holds no view from a finished test.
    for (auto& [tab, view] : views_) {
      VeltoTabRegistry::setView(nullptr, tab);
      view->removeFromSuperview();
    }
    views_.clear();
    VeltoTabParking::resetForTesting();
    VeltoWindowController::resetForTesting();
    ModuleCallTest::TearDown();
  }
  // A page view with a tab under the key, in the test's window unless told otherwise.
  std::shared_ptr<VeltoWebView> view(const std::string& key, bool inWindow = true) {
    auto tab = engine::ZozuvIzirTab::make(load(""), "https://a.example/" + key);
    auto made = VeltoWebView::make(appkit::NSRect::make(0, 0, 400, 300));
    // The transfer key is the app tab id that module calls name, such as "T1" in claimTabPress or
    // devBrowserId.
    made->setTransferKey(key);
    made->attachTab(tab);
    // Registering the view against its tab is what lets the module find this view from the tab.
    VeltoTabRegistry::setView(made, tab);
    if (inWindow) window_->contentView()->addSubview(made);
    views_.emplace_back(tab, made);
    return made;
  }
  // Calls a VeltoTabs function synchronously, so it goes through the inline runner and returns the
  // function's answer.
  Value sync(const std::string& function, const Value::Array& args) {
    return runtime_->callSync("VeltoTabs", function, args);
  }

  std::unique_ptr<modules::UIRuntime> runtime_;
  appkit::WindowRef window_;
  // Each tab is kept beside its view so TearDown can unregister the view by its tab.
  std::vector<std::pair<engine::TabRef, std::shared_ptr<VeltoWebView>>> views_;
  std::vector<Value> events_;
  int jsRuns_ = 0;
};

TEST_F(TabsModuleTest, APressIsClaimedOnceByItsTabAndStampAndItsRevealsGoWithIt) {
  auto first = view("T1");
  auto second = view("T2");
  // Returns the press's id, which a successful claim hands back and a failed claim replaces with
  // 0.
  int64_t press = VeltoWebView::noteTabPress("T1", 12.0004);
  EXPECT_EQ(sync("claimTabPress", {Value("T2"), Value(12000.4)}), Value(0)) << "another tab's press";
  EXPECT_EQ(sync("claimTabPress", {Value("T1"), Value(12001.0)}), Value(0)) << "0.6 ms apart";
  EXPECT_EQ(sync("claimTabPress", {Value("T1"), Value(12000.0)}), Value(press));
  EXPECT_EQ(sync("claimTabPress", {Value("T1"), Value(12000.0)}), Value(0)) << "claimed once";

  // The UI reveals the tab it switches to over the shown one, noting the switch for its press.
  first->setVisible(false);
  // revealTab takes the tab key and the press number. It activates that view's reveal and notes
  // press 7 as a switch to T1.
  sync("revealTab", {Value("T1"), Value(7)});
  EXPECT_TRUE(first->reveal().active);
  EXPECT_EQ(velto_web_view::testing::SwitchNoteOf(7), "T1");
  // Dropping the press forgets its note; a negative press is no press, an empty key nothing.
  sync("dropTabPress", {Value(7)});
  EXPECT_EQ(velto_web_view::testing::SwitchNoteOf(7), "");
  // A press of -5 is treated as no press, so the switch note lands on press 0.
  sync("revealTab", {Value("T1"), Value(-5)});
  EXPECT_EQ(velto_web_view::testing::SwitchNoteOf(0), "T1");
  sync("revealTab", {Value(""), Value(9)});
  EXPECT_EQ(velto_web_view::testing::SwitchNoteOf(9), "") << "an empty key does nothing";

  // The UI handles the press otherwise: the window's reveals go, the switch is noted.
  sync("dropTabReveals", {Value("T1"), Value(10), Value("T2")});
  EXPECT_FALSE(first->reveal().active);
  EXPECT_EQ(velto_web_view::testing::SwitchNoteOf(10), "T2");

  sync("setTabsInSplits", {Value::array({"T1"})});
  EXPECT_TRUE(VeltoTabInSplit("T1"));
  // The empty list takes T1 back out, so no split state is left for later checks.
  sync("setTabsInSplits", {Value::array()});

  sync("setNativeTabSwitch", {Value(false)});
  EXPECT_FALSE(VeltoWebView::nativeTabSwitch());
  // Turned back on so the switch flag isn't left off when the test ends.
  sync("setNativeTabSwitch", {Value(true)});
}

// Work is handed to the fixture's runner only while a UIRuntime with the module exists. After a
// reload, the new instance drops switch notes and presses the old UI left unclaimed.
TEST_F(TabsModuleTest, TheRunnerReachesTheJavaScriptThreadOnlyWhileItsModuleLives) {
  view("T1");
  int ran = 0;
  EXPECT_TRUE(VeltoWebView::runOnJavaScriptThread([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(jsRuns_, 1);
  sync("revealTab", {Value("T1"), Value(3)});
  ASSERT_EQ(velto_web_view::testing::SwitchNoteOf(3), "T1");
  // Noted at 1 second, so the claim below at 1000 ms would match exactly if the press had survived
  // the reload.
  int64_t press = VeltoWebView::noteTabPress("T1", 1);

  // A reloaded UI: the new instance's runner clears what the old one left.
  runtime_->reload();
  // idle() lets the reloaded instance finish starting before its clearing is checked.
  idle();
  EXPECT_EQ(velto_web_view::testing::SwitchNoteOf(3), "") << "the old UI's switch notes are gone";
  EXPECT_EQ(VeltoWebView::claimTabPress("T1", 1000), 0) << "unheard presses of the old UI are gone";
  EXPECT_NE(press, 0);

  runtime_->stop();
  runtime_.reset();
  // With the runtime gone the call still returns true, but the work never runs, so ran stays 1.
  EXPECT_TRUE(VeltoWebView::runOnJavaScriptThread([&] { ++ran; }));
  EXPECT_EQ(ran, 1) << "its module gone, the work is dropped";
}

TEST_F(TabsModuleTest, LinksFromOtherAppsGoToTheirParkedTabsOnceAndDismissedOnesAreSaidSo) {
  // An empty urls list answers an empty object, and a missing urls key is refused.
  EXPECT_EQ(call("tabs", "routeLinkTabs", R"({"urls":[]})"), "ok {}");
  EXPECT_EQ(call("tabs", "routeLinkTabs", "{}"), "ERR_BAD_ARGS tabs.routeLinkTabs: urls is missing");
  load("");
  // The duplicate a.test URL still gets its own parked tab: three URLs give three tabs, marked
  // "link:" plus their place, so the third is "link:2".
  VeltoWebView::startLinkTabs({"https://a.test/", "https://b.test/", "https://a.test/"}, "");
  auto tabs = VeltoTabParking::linkTabs();
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(VeltoTabParking::linkMarkForTab(tabs[2]), "link:2") << "marked by the link's place";
  VeltoTabParking::dismissLinkTab(tabs[1]);

  // Answers per requested URL, in order. Both a.test entries adopt their own tab ("link:0",
  // "link:2"). b.test's tab was dismissed, so its slot is null and dismissed holds 1. c.test never
  // had a tab, so its slot is null too.
  Value routed = okValue("tabs", "routeLinkTabs",
                         R"({"urls":["https://a.test/","https://b.test/","https://c.test/","https://a.test/"]})");
  EXPECT_EQ(routed["profile"], Value(""));
  EXPECT_EQ(routed["adoptIds"], Value::array({Value("link:0"), Value(), Value(), Value("link:2")}));
  EXPECT_EQ(VeltoTabParking::linkMarkForTab(tabs[0]), "") << "a routed link tab has no mark left";
  EXPECT_EQ(routed["dismissed"], Value::array({1}));
  // Routed and dismissed links are used up.
  EXPECT_EQ(call("tabs", "routeLinkTabs", R"({"urls":["https://a.test/","https://b.test/"]})"), "ok {}");

  // Link tabs start once per process.
  VeltoWebView::startLinkTabs({"https://d.test/"}, "");
  // The second start adds no tab for d.test: the count stays at the 2 left after routing.
  EXPECT_EQ(VeltoTabParking::linkTabs().size(), 2u);
}

// claimLaunchTab with the key, URL and profile the launch tab started with parks it under that
// key. The first claim also ends launch tabs for the rest of the process.
TEST_F(TabsModuleTest, TheLaunchTabIsParkedOnlyForTheViewItWasStartedFor) {
  load("");
  VeltoWebView::startLaunchTab("K1", "https://start.test/", "");
  engine::TabRef launch = VeltoTabParking::launchTab();
  ASSERT_TRUE(launch);
  sync("claimLaunchTab", {Value("K1"), Value("https://start.test/"), Value("")});
  EXPECT_EQ(VeltoTabParking::parkedTabForKey("K1"), launch);
  EXPECT_TRUE(launch->delegate()) << "its holder keeps its calls for the view";
  // Once claimed, the tab is no longer offered as the launch tab.
  EXPECT_FALSE(VeltoTabParking::launchTab());

  VeltoWebView::startLaunchTab("K2", "https://start.test/", "");
  EXPECT_FALSE(VeltoTabParking::launchTab()) << "the first claim ends launch tabs for the process";

  // The transfer under the key ends: the page parked under it closes.
  auto moving = view("K3");
  // Only queues the mark on the main queue; idle() below runs it.
  sync("prepareTransfer", {Value("K3")});
  EXPECT_FALSE(moving->preparedForTransfer()) << "marked on the main queue, later";
  idle();
  EXPECT_TRUE(moving->preparedForTransfer());
  sync("releaseTransfer", {Value("K3")});
  // Releasing K1, the key the launch tab was parked under, closes that parked page once idle()
  // runs.
  sync("releaseTransfer", {Value("K1")});
  idle();
  EXPECT_FALSE(moving->preparedForTransfer());
  EXPECT_TRUE(launch->closed());

  // The optional stays empty until the promise settles, so the check below tells "never settled"
  // apart from a false answer. The shared_ptr lets the callback, which captures by value, write
  // into it.
  auto discarded = std::make_shared<std::optional<bool>>();
  runtime_->callAsync("VeltoTabs", "discardOffered", {Value("link:L1")},
                      modules::Promise([discarded](modules::Promise::Settlement s) { *discarded = s.value.asBool(); }));
  idle();
  EXPECT_EQ(*discarded, std::optional<bool>(false));
}

// The strips call mirrors each engine window's tabs with their key, browser id, index, active,
// pinned and group. stripCommand answers null at once and reports its outcome as a "tabs.strips"
// event whose cmd echoes the command's id.
TEST_F(TabsModuleTest, StripsMirrorTheEngineWindowsAndCommandsAnswerWithTheirNumber) {
  // A command without an id, or with a command that isn't an object, is refused before anything
  // runs.
  EXPECT_EQ(call("tabs", "stripCommand", R"({"command":{"op":"activate"}})"),
            "ERR_BAD_ARGS tabs.stripCommand: id is missing");
  EXPECT_EQ(call("tabs", "stripCommand", R"({"id":1,"command":[]})"),
            "ERR_BAD_ARGS tabs.stripCommand: command isn't an object");
  auto profile = load("");
  auto window = engine_->newBrowserWindow(profile, "normal");
  ASSERT_TRUE(window && window->window());
  // An app window: its controller registered as the window host does.
  VeltoWindowController::attach(window->window(), std::make_shared<VeltoWindowController>(window));
  auto a = engine::ZozuvIzirTab::make(profile, "https://a.test/");
  auto b = engine::ZozuvIzirTab::make(profile, "https://b.test/");
  // Tab a is at index 0 and active; tab b is at index 1 and not active.
  window->insertTab(a, 0, true);
  window->insertTab(b, 1, false);
  auto viewA = VeltoWebView::make(), viewB = VeltoWebView::make();
  viewA->setTransferKey("A");
  viewB->setTransferKey("B");
  VeltoTabRegistry::setView(viewA, a);
  VeltoTabRegistry::setView(viewB, b);
  // The strip number that commands name in "strip" is the engine's window id for this profile.
  long stripId = window->chromeWindowIdForProfile(profile);

  Value all = okValue("tabs", "strips", "{}");
  // A plain read answers with cmd null, because no command caused it.
  EXPECT_EQ(all["cmd"], Value());
  ASSERT_EQ(all["strips"].asArray().size(), 1u);
  const Value& strip = all["strips"].asArray()[0];
  EXPECT_EQ(strip["strip"], Value(int64_t(stripId)));
  EXPECT_EQ(strip["window"], Value(int64_t(window->window()->windowNumber())));
  ASSERT_EQ(strip["tabs"].asArray().size(), 2u);
  EXPECT_EQ(strip["tabs"].asArray()[0], velto::parseJSON(R"({"key":"A","browser":)" + std::to_string(a->tabId()) +
                                                         R"(,"index":0,"active":true,"pinned":false,"group":null})")
                                            .value());

  // Strip events reach events_ only after this listener is added, which is why events_ is still
  // empty here.
  runtime_->addListener("VeltoTabs", "tabs");
  std::string strips = std::to_string(stripId);
  // Arranging B before A with pinned 1 puts B first and pins it, which is checked in both the
  // event and the engine window.
  EXPECT_EQ(call("tabs", "stripCommand",
                 R"({"id":41,"command":{"op":"arrange","strip":)" + strips + R"(,"keys":["B","A"],"pinned":1}})"),
            "ok null");
  ASSERT_EQ(events_.size(), 1u);
  const Value& arranged = events_[0]["data"];
  EXPECT_EQ(events_[0]["name"], Value("tabs.strips"));
  EXPECT_EQ(arranged["cmd"], Value(41));
  EXPECT_FALSE(arranged.find("rejected"));
  EXPECT_EQ(arranged["strips"].asArray()[0]["tabs"].asArray()[0]["key"], Value("B"));
  EXPECT_EQ(arranged["strips"].asArray()[0]["tabs"].asArray()[0]["pinned"], Value(true));
  EXPECT_TRUE(window->isPinned(b));

  // Command 42 is rejected for the unknown key Z. Command 43 activates B. Command 44 names strip
  // -7, which matches no window, so it is rejected with an empty strips list.
  call("tabs", "stripCommand", R"({"id":42,"command":{"op":"activate","strip":)" + strips + R"(,"key":"Z"}})");
  call("tabs", "stripCommand", R"({"id":43,"command":{"op":"activate","strip":)" + strips + R"(,"key":"B"}})");
  call("tabs", "stripCommand", R"({"id":44,"command":{"op":"activate","strip":-7,"key":"B"}})");
  ASSERT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_[1]["data"]["rejected"], Value(true));
  EXPECT_FALSE(events_[2]["data"].find("rejected"));
  EXPECT_EQ(window->activeTabForProfile(profile), b);
  EXPECT_EQ(events_[3]["data"]["strips"], Value::array());
  EXPECT_EQ(events_[3]["data"]["rejected"], Value(true));
  // rev grows from one event to the next, so command 44's event is newer than 43's.
  EXPECT_GT(events_[3]["data"]["rev"].asDouble(), events_[2]["data"]["rev"].asDouble());

  // A group goes to the engine; its answer, and the engine's group report, reach the strip.
  call("tabs", "stripCommand",
       R"({"id":45,"command":{"op":"group","strip":)" + strips + R"(,"keys":["A","Z"],"title":"Work"}})");
  // The unknown key Z is dropped, so the engine is asked to group only tab a's id, with an empty
  // group and the title.
  auto grouped = engineCalls("vc_tabs_group");
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(velto::parseJSON(grouped[0]).value(),
            velto::parseJSON(R"({"window":)" + strips + R"(,"tabs":[)" + std::to_string(a->tabId()) +
                             R"(],"group":"","title":"Work"})")
                .value());
  // The group command stops running once the engine has it: the engine's group report goes out as
  // a change of its own, then the command's answer.
  ASSERT_EQ(events_.size(), 6u);
  // The engine's group report arrives first, with cmd null and one group. The answer to command 45
  // follows.
  EXPECT_EQ(events_[4]["data"]["cmd"], Value());
  EXPECT_EQ(events_[4]["data"]["strips"].asArray()[0]["groups"].asArray().size(), 1u);
  EXPECT_EQ(events_[5]["data"]["cmd"], Value(45));
  EXPECT_FALSE(events_[5]["data"].find("rejected")) << velto::JSONText(events_[5]);
  Value after = okValue("tabs", "strips", "{}");
  // After the arrange, B is first, so A is at index 1; its group is now a string id.
  const Value& tabA = after["strips"].asArray()[0]["tabs"].asArray()[1];
  EXPECT_EQ(tabA["key"], Value("A"));
  EXPECT_TRUE(tabA["group"].isString()) << velto::JSONText(after);
  EXPECT_EQ(after["strips"].asArray()[0]["groups"].asArray().size(), 1u);
  call("tabs", "stripCommand", R"({"id":46,"command":{"op":"group","strip":)" + strips + R"(,"keys":["Z"]}})");
  EXPECT_EQ(events_.back()["data"]["rejected"], Value(true)) << "no known key, nothing to group";

  // These views were made here rather than by view(), so TearDown wouldn't unregister them.
  VeltoTabRegistry::setView(nullptr, a);
  VeltoTabRegistry::setView(nullptr, b);
}

// Module calls name a view by its app tab id. devBrowserId and devWindowNumber answer 0 for an
// unknown id. devScrollZoom answers one boolean per step, but only once the window is shown.
TEST_F(TabsModuleTest, PageViewCallsFindTheViewOfTheAppTabId) {
  auto shown = view("T1");
  int32_t browser = velto_host::BrowserId(shown->tab());
  EXPECT_EQ(call("tabs", "devBrowserId", R"({"tabId":"T1"})"), "ok " + std::to_string(browser));
  EXPECT_EQ(call("tabs", "devBrowserId", R"({"tabId":"none"})"), "ok 0");
  EXPECT_EQ(call("tabs", "devWindowNumber", R"({"tabId":"T1"})"), "ok " + std::to_string(window_->windowNumber()));
  EXPECT_EQ(call("tabs", "devWindowNumber", R"({"tabId":"none"})"), "ok 0");
  // The test window was never made key, so focusing the page answers false.
  EXPECT_EQ(call("tabs", "devFocusPage", R"({"tabId":"T1"})"), "ok false");
  EXPECT_EQ(call("tabs", "devEvents", R"({"tabId":"T1"})"), "ok []");
  EXPECT_EQ(call("tabs", "devPictureInPicture", "{}"), "ok []");
  EXPECT_EQ(call("tabs", "devPostPeekMouseUp", R"({"tabId":"T1"})"), "ERR_BAD_ARGS tabs.devPostPeekMouseUp: keys is missing");
  // This process isn't a background test instance, so the peek click isn't posted and the answer
  // is false.
  EXPECT_EQ(call("tabs", "devPostPeekMouseUp", R"({"keys":"⌥","tabId":"T1"})"), "ok false")
      << "a click that peeks is posted for background test instances alone";
  EXPECT_EQ(call("tabs", "devPostPeekMouseUp", R"({"keys":"⌥","tabId":"none"})"), "ok false");
  EXPECT_EQ(call("tabs", "devScrollZoom", R"({"tabId":"T1"})"), "ERR_BAD_ARGS tabs.devScrollZoom: steps is missing");
  // The window isn't on screen yet, so no step runs and the answer is an empty list.
  EXPECT_EQ(call("tabs", "devScrollZoom", R"({"steps":[{"phase":"commandUp"},{"phase":"wheel","dy":3}],"tabId":"T1"})"),
            "ok []") << "the window isn't shown";
  window_->makeKeyAndOrderFront(nullptr);
  // With the window shown, each of the two steps reports its own result: true for the commandUp
  // step and false for the wheel step.
  EXPECT_EQ(call("tabs", "devScrollZoom", R"({"steps":[{"phase":"commandUp"},{"phase":"wheel","dy":3}],"tabId":"T1"})"),
            "ok [true,false]") << "⌘ is up; no zoom monitor runs here";

  // reportCommits needs the "on" boolean and answers null. Turning it off is checked only through
  // the answer.
  EXPECT_EQ(call("tabs", "reportCommits", R"({"on":true})"), "ok null");
  EXPECT_TRUE(VeltoWebView::reportsCommits());
  EXPECT_EQ(call("tabs", "reportCommits", R"({"on":false})"), "ok null");
  EXPECT_EQ(call("tabs", "reportCommits", "{}"), "ERR_BAD_ARGS tabs.reportCommits: on is missing");
}

}  // namespace
