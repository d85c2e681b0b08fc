// VeltoWebView's settings and counters and VeltoWindows, through module calls.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "host/page_view/velto_web_view.h"
#include "pages/module_call_test_support.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_testing.h"

namespace {

using velto::Value;

// Fixture over BridgeTest that records engine calls, so pageCalls can read what each tab was sent.
// Module calls are started and then settled by idle().
class ViewModulesTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    engine::testing::recordCalls(true);
  }
  void TearDown() override {
    views_.clear();
    BridgeTest::TearDown();
  }
  std::string call(const std::string& domain, const std::string& name, const std::string& json) {
    // The reply is read only after idle() has run queued work. A call that never answers returns
    // "unsettled" instead of blocking.
    auto said = pages::testing::startCall(domain, name, "", json);
    idle();
    return said->value_or("unsettled");
  }
  Value okValue(const std::string& domain, const std::string& name, const std::string& json = "{}") {
    return pages::testing::okValueOf(call(domain, name, json));
  }
  // A live view with a tab of the personal profile under the app tab id.
  engine::TabRef liveView(const std::string& appTabId) {
    // All live views in a test share one engine window, made on first use in the default profile.
    if (!window_) window_ = engine_->newBrowserWindow(engine_->defaultProfile(), "normal");
    engine::TabRef tab = window_->openTab("https://a.test/", engine_->defaultProfile(), true);
    auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 400, 300));
    view->setTransferKey(appTabId);
    view->attachTab(tab);
    // idle() lets the view's first pushes to the page, such as its peekConfig, happen before the
    // tab is returned.
    idle();
    views_.push_back(view);
    return tab;
  }
  // The page calls of that kind the tab got since the last look.
  std::vector<std::string> pageCalls(const engine::TabRef& tab, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& c : engine::testing::tabCalls(tab))
      if (c.rfind("callPage " + kind + " ", 0) == 0) out.push_back(c.substr(("callPage " + kind + " ").size()));
    // seen_ holds, per tab, how many matching calls were present at the previous look. Only calls
    // after that count are returned: with 3 matches and 1 seen, the last 2 come back.
    size_t seen = seen_[tab.get()];
    seen_[tab.get()] = out.size();
    // std::min keeps the start inside the list if it is shorter than the stored count.
    return std::vector<std::string>(out.begin() + std::min(seen, out.size()), out.end());
  }

  engine::EngineWindowRef window_;
  std::vector<std::shared_ptr<VeltoWebView>> views_;
  std::map<const void*, size_t> seen_;
};

TEST_F(ViewModulesTest, LinkModifiersAreStoredInTheirKnownFormsAndOnlyChangesReachThePages) {
  engine::TabRef tab = liveView("t1");
  // Drains the peekConfig pushed when the view took the tab, so each case below counts only its
  // own push.
  pageCalls(tab, "peekConfig");  // the one pushed as the view took the tab
  // The cases run in order against shared state. "cmd" and "ALT" are stored as "off", and a case
  // pushes peekConfig (told) only when the stored form changes. For example, "ALT" after "off"
  // stays "off" and pushes nothing.
  struct Case {
    const char* call;
    const char* modifier;
    std::string (*stored)();
    const char* expected;
    bool told;
  } cases[] = {
      {"setPeekModifier", "shift", VeltoWebView::peekModifierInUse, "shift", false},  // shift already
      {"setPeekModifier", "cmd", VeltoWebView::peekModifierInUse, "off", true},
      {"setPeekModifier", "cmd", VeltoWebView::peekModifierInUse, "off", false},
      {"setPeekModifier", "ALT", VeltoWebView::peekModifierInUse, "off", false},
      {"setPeekModifier", "shift", VeltoWebView::peekModifierInUse, "shift", true},
      {"setSplitLinkModifier", "shift", VeltoWebView::splitLinkModifierInUse, "altShift", false},
      {"setSplitLinkModifier", "alt", VeltoWebView::splitLinkModifierInUse, "alt", true},
      {"setSplitLinkModifier", "cmd", VeltoWebView::splitLinkModifierInUse, "altShift", true},
      {"setPeekModifier", "alt", VeltoWebView::peekModifierInUse, "alt", true},
  };
  // Each case must answer null, leave the stored form expected, and push exactly one peekConfig
  // when told is true or none when it is false.
  for (const Case& c : cases) {
    EXPECT_EQ(call("webView", c.call, std::string(R"({"modifier":")") + c.modifier + "\"}"), "ok null");
    EXPECT_EQ(c.stored(), c.expected) << c.call << " " << c.modifier;
    EXPECT_EQ(pageCalls(tab, "peekConfig").size(), c.told ? 1u : 0u) << c.call << " " << c.modifier;
  }
  EXPECT_EQ(call("webView", "setPeekModifier", "{}"), "ERR_BAD_ARGS webView.setPeekModifier: modifier is missing");
  EXPECT_EQ(call("webView", "setPeekModifier", R"({"modifier":1})"),
            "ERR_BAD_ARGS webView.setPeekModifier: modifier isn't a string");
  // After the two refused calls the last accepted value, "alt", is still in use, and no push went
  // out.
  EXPECT_EQ(VeltoWebView::peekModifierInUse(), "alt");  // a refused call changes nothing
  EXPECT_TRUE(pageCalls(tab, "peekConfig").empty());
}

TEST_F(ViewModulesTest, OnlyTheTabsThatEnterOrLeaveThePeekSetAreTold) {
  engine::TabRef one = liveView("t1");
  engine::TabRef two = liveView("t2");
  pageCalls(one, "peekConfig");
  pageCalls(two, "peekConfig");
  // "x" names no view, so only t1 is told, with otherSites true.
  EXPECT_EQ(call("webView", "setPeekOtherSiteTabs", R"({"tabIds":["t1","x"]})"), "ok null");
  auto toldOne = pageCalls(one, "peekConfig");
  ASSERT_EQ(toldOne.size(), 1u);
  EXPECT_EQ(velto::parseJSON(toldOne[0])->asObject().find("otherSites")->asBool(), true);
  EXPECT_TRUE(pageCalls(two, "peekConfig").empty());
  // The same ids in another order count as the same set, so no push goes out.
  EXPECT_EQ(call("webView", "setPeekOtherSiteTabs", R"({"tabIds":["x","t1"]})"), "ok null");  // the same set
  EXPECT_TRUE(pageCalls(one, "peekConfig").empty());
  // t1 leaves the set and t2 enters it, so each is told once.
  EXPECT_EQ(call("webView", "setPeekOtherSiteTabs", R"({"tabIds":["t2"]})"), "ok null");
  EXPECT_EQ(pageCalls(one, "peekConfig").size(), 1u);
  EXPECT_EQ(pageCalls(two, "peekConfig").size(), 1u);
  EXPECT_TRUE(VeltoWebView::peeksLinksToOtherSitesInTab("t2"));
  EXPECT_FALSE(VeltoWebView::peeksLinksToOtherSitesInTab("t1"));
  EXPECT_EQ(call("webView", "setPeekOtherSiteTabs", R"({"tabIds":["t1",2]})"),
            "ERR_BAD_ARGS webView.setPeekOtherSiteTabs: tabIds isn't a list of strings");
}

TEST_F(ViewModulesTest, SwitchesReachTheClassTheEngineAndThePages) {
  engine::TabRef tab = liveView("t1");
  // The first false pushes "false" to the page; repeating it pushes nothing.
  EXPECT_EQ(call("webView", "setSelectionPopover", R"({"enabled":false})"), "ok null");
  EXPECT_EQ(pageCalls(tab, "selectionPopover"), std::vector<std::string>{"false"});
  EXPECT_EQ(call("webView", "setSelectionPopover", R"({"enabled":false})"), "ok null");
  EXPECT_TRUE(pageCalls(tab, "selectionPopover").empty());

  // The flag reaches both the class and the engine.
  EXPECT_EQ(call("webView", "setDisplayMediaPicker", R"({"enabled":true})"), "ok null");
  EXPECT_TRUE(VeltoWebView::displayMediaPicker());
  EXPECT_TRUE(engine::testing::pagesPickDisplayMedia());
  for (const char* name : {"setBlockAutoplayEverywhere", "setRiredoVeltoOpensNewTabLinks", "setPopupsOpenAsTabs"})
    EXPECT_EQ(call("webView", name, R"({"enabled":true})"), "ok null") << name;
  EXPECT_EQ(call("webView", "setCommandScrollZoom", R"({"enabled":false})"), "ok null");
  EXPECT_TRUE(VeltoWebView::blockAutoplayEverywhere());
  EXPECT_TRUE(VeltoWebView::riredoVeltoOpensNewTabLinks());
  EXPECT_TRUE(VeltoWebView::popupsOpenAsTabs());
  EXPECT_FALSE(VeltoWebView::commandScrollZoomEnabled());
  // A string for "enabled" is refused, and the earlier true value remains.
  EXPECT_EQ(call("webView", "setPopupsOpenAsTabs", R"({"enabled":"yes"})"),
            "ERR_BAD_ARGS webView.setPopupsOpenAsTabs: enabled isn't a boolean");
  EXPECT_TRUE(VeltoWebView::popupsOpenAsTabs());
}

// Absent conditions don't count against upscaling: with none set, enabled upscaling is active.
// lowPower true turns it off.
TEST_F(ViewModulesTest, VideoUpscalingTakesOnlyThePresentConditions) {
  EXPECT_EQ(call("webView", "setVideoUpscaling", R"({"enabled":true})"), "ok null");
  EXPECT_EQ(call("webView", "setAutoPictureInPicture", R"({"enabled":true})"), "ok null");
  EXPECT_EQ(call("webView", "setVideoUpscalingTestConditions", "{}"), "ok null");
  Value state = okValue("webView", "videoUpscalingState");
  EXPECT_EQ(state["conditions"], Value::object());
  EXPECT_EQ(state["enabled"], Value(true));
  EXPECT_EQ(state["autoPictureInPicture"], Value(true));
  EXPECT_EQ(state["active"], Value(true));

  // thermalPressure null is left out of the stored conditions, so only lowPower and capturing are
  // kept.
  EXPECT_EQ(call("webView", "setVideoUpscalingTestConditions", R"({"capturing":false,"thermalPressure":null,"lowPower":true})"),
            "ok null");
  state = okValue("webView", "videoUpscalingState");
  EXPECT_EQ(velto::JSONText(state["conditions"]), R"({"lowPower":true,"capturing":false})");
  EXPECT_EQ(state["active"], Value(false));
  EXPECT_EQ(call("webView", "setVideoUpscalingTestConditions", R"({"lowPower":1})"),
            "ERR_BAD_ARGS webView.setVideoUpscalingTestConditions: lowPower isn't a boolean");
  // The refused call left lowPower true in place, so upscaling stays inactive.
  EXPECT_EQ(okValue("webView", "videoUpscalingState")["active"], Value(false));  // unchanged
}

// A take answers the counts gathered since the previous take and then zeroes them.
TEST_F(ViewModulesTest, EachReadOfTheCountersStartsThemAgain) {
  VeltoWebView::noteContentLayout(true, -3.5);
  VeltoWebView::noteContentLayout(false, 2);
  VeltoWebView::noteFirstPaintHeld();
  VeltoWebView::noteFirstPaintHeld();
  VeltoWebView::noteFirstPaintHoldEnded(VeltoWebView::FirstPaintEnd::painted, 0.0404);
  VeltoWebView::noteFirstPaintHoldEnded(VeltoWebView::FirstPaintEnd::timedOut, 0.5);

  // Two layouts, one of which fit. maxPoints is the larger size of -3.5 and 2, which is 3.5.
  EXPECT_EQ(velto::JSONText(okValue("webView", "takeContentDrift")), R"({"layouts":2,"fits":1,"maxPoints":3.5})");
  EXPECT_EQ(velto::JSONText(okValue("webView", "takeContentDrift")), R"({"layouts":0,"fits":0,"maxPoints":0.0})");
  // The page metrics' counting and emptying are the page view's (page_metrics_test.cpp).
  EXPECT_EQ(velto::JSONText(okValue("webView", "takePageMetrics")), "{}");
  // Two holds: one painted and one timed out. heldMs is (0.0404 + 0.5) s = 540.4 ms, given as 540.
  EXPECT_EQ(velto::JSONText(okValue("webView", "takeFirstPaintHolds")),
            R"({"held":2,"painted":1,"loaded":0,"pressed":0,"timedOut":1,"heldMs":540})");
  EXPECT_EQ(velto::JSONText(okValue("webView", "takeFirstPaintHolds")),
            R"({"held":0,"painted":0,"loaded":0,"pressed":0,"timedOut":0,"heldMs":0})");
}

TEST_F(ViewModulesTest, WindowsDevAnswersTextAndNeverRejectsForAnUnknownWindow) {
  // An unknown window number answers an empty string rather than an error.
  EXPECT_EQ(call("windows", "dev", R"({"action":"click","window":987654})"), R"(ok "")");
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 300, 200), 0);
  // Outside a test instance the window host refuses automation.
  EXPECT_EQ(call("windows", "dev", "{\"action\":\"click\",\"window\":" + std::to_string(window->windowNumber()) + "}"),
            R"(ok "test instances only")");
  EXPECT_EQ(call("windows", "dev", R"({"window":1})"), "ERR_BAD_ARGS windows.dev: action is missing");
  // A window number of 1.5 is refused because it isn't an integer.
  EXPECT_EQ(call("windows", "dev", R"({"action":"x","window":1.5})"), "ERR_BAD_ARGS windows.dev: window isn't an integer");
  EXPECT_TRUE(okValue("windows", "list").isArray());
}

}  // namespace
