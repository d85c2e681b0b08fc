/*
 * Tests the early riredo window that shows one link tab's page before the UI takes it. The tests
 * cover its page inset from the settings, one window at a time, claiming by the link's mark or
 * abandonment after 15 seconds, what closing it dismisses, dismissal by the window's own tab slot,
 * and the frame fitted to the screen. Link tabs, their parking and the shown windows are
 * process-wide, so the fixture resets parking and screens around each test.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "host/early_window_start.h"
#include "host/early_window_test_support.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/screen.h"

namespace {

using velto::Value;
using namespace velto_early_window;
using velto_host::testing::EarlyWindowTest;

class EarlyRiredoWindowTest : public EarlyWindowTest {
 protected:
  void SetUp() override {
    EarlyWindowTest::SetUp();
    VeltoTabParking::resetForTesting();
  }
  void TearDown() override {
    VeltoTabParking::resetForTesting();
    appkit::NSScreen::resetScreens();
    EarlyWindowTest::TearDown();
  }
  // Starts a single link tab and returns the last one parked.
  engine::TabRef linkTab(const std::string& url) {
    load("");
    VeltoWebView::startLinkTabs({url}, "");
    return VeltoTabParking::linkTabs().back();
  }
  // Link tabs start once per process: tests that need several start them together.
  std::vector<engine::TabRef> linkTabs(const std::vector<std::string>& urls) {
    load("");
    VeltoWebView::startLinkTabs(urls, "");
    return VeltoTabParking::linkTabs();
  }
  // A frame of 900 by 640 by default, a light backdrop and no like-layout.
  bool show(const engine::TabRef& tab, const Value::Object& settings,
            const Value& frame = velto::parseJSON("[100,100,900,640]").value()) {
    return VeltoEarlyWindow::showRiredoWindowForLink(tab, VeltoTabParking::linkMarkForTab(tab), tab->url(), frame, "",
                                                     Value::Object{{"dark", false}}, settings, "");
  }
};

TEST_F(EarlyRiredoWindowTest, PageInsetFollowsTheSettings) {
  struct Case {
    const char* settings;
    double inset;
  } cases[] = {{R"({"pageFrame":12})", 12},   {R"({"pageFrame":12.5})", 9}, {R"({"pageFrame":13})", 9},
               {R"({"pageFrame":-1})", 9},    {R"({"pageFrame":"4"})", 9},  {R"({})", 9},
               {R"({"pageFrame":4,"borderlessMode":true})", 0}};
  for (const auto& c : cases) {
    // Each case starts its own link tab on cleared parking.
    VeltoTabParking::resetForTesting();
    auto tab = linkTab("https://a.example/");
    ASSERT_TRUE(show(tab, velto::parseJSON(c.settings)->asObject())) << c.settings;
    auto record = Shown().back();
    EXPECT_EQ(record->appWindow, "velto.early.riredo-velto");
    EXPECT_EQ(record->window->identifier, "velto.window.small");
    // The page and card insets are the same, so the page starts at the cover's own origin.
    EXPECT_EQ(record->pageRect.origin.x, 0) << "the page fills the card";
    auto host = engine::ZozuvIzirWindow::forNSWindow(record->window)->hostView();
    EXPECT_EQ(record->cover->frame().origin.x, c.inset) << c.settings;
    // The corner radius is 0 exactly when the inset is 0.
    EXPECT_EQ(record->cover->layer()->cornerRadius == 0, c.inset == 0) << c.settings;
    // The riredo window is shown with no picture.
    EXPECT_FALSE(record->picture) << "never a picture";
    EXPECT_EQ(tab->view()->superview(), record->cover);
    EXPECT_EQ(record->expectedURL, "https://a.example/");
    EXPECT_NE(host, nullptr);
    Abandon(record);
  }
}

TEST_F(EarlyRiredoWindowTest, OneAtATimeClaimedByItsMarkOrAbandonedAfterFifteenSeconds) {
  auto tabs = linkTabs({"https://a.example/", "https://b.example/", "https://c.example/"});
  ASSERT_EQ(tabs.size(), 3u);
  auto tab = tabs[0];
  ASSERT_TRUE(show(tab, {}));
  auto other = tabs[1];
  // A second riredo window is refused while the first is listed.
  EXPECT_FALSE(show(other, {}));
  EXPECT_FALSE(VeltoEarlyWindow::claimRiredoWindowForLink("link:nope", ""));
  // 16 s passes the 15-s timer, which abandons the riredo window even though its cover holds the
  // page.
  foundation::RunLoop::main().advance(std::chrono::seconds(16));
  idle();
  EXPECT_TRUE(Shown().empty()) << "abandoned even while it holds the page";

  ASSERT_TRUE(show(other, {}));
  auto window = VeltoEarlyWindow::claimRiredoWindowForLink(VeltoTabParking::linkMarkForTab(other), "");
  ASSERT_TRUE(window);
  // Claiming clears the window's app window id.
  EXPECT_EQ(VeltoWindowController::forNSWindow(window)->appWindowId(), "");
  // After a same-profile claim the record stays listed for 5 s, so another riredo window is still
  // refused.
  EXPECT_FALSE(show(tabs[2], {})) << "claimed but still listed";
  // Also refused with a frame 299 wide.
  EXPECT_FALSE(show(other, {}, velto::parseJSON("[0,0,299,640]").value()));
}

TEST_F(EarlyRiredoWindowTest, ClosedByTheUserDismissesTheLink) {
  auto tab = linkTab("https://a.example/");
  ASSERT_TRUE(show(tab, {}));
  std::string mark = VeltoTabParking::linkMarkForTab(tab);
  Shown().back()->window->close();
  idle();
  // Closing an unclaimed window dismisses both its app window id and the link's mark, and the link
  // tab is closed.
  EXPECT_TRUE(VeltoEarlyWindow::takeDismissed("velto.early.riredo-velto"));
  EXPECT_TRUE(VeltoEarlyWindow::takeDismissed(mark));
  EXPECT_TRUE(tab->closed());
}

TEST_F(EarlyRiredoWindowTest, DismissingTheLinkTabByTheWindowsOwnSlot) {
  auto both = linkTabs({"https://a.example/", "https://b.example/"});
  ASSERT_EQ(both.size(), 2u);
  auto tab = both[0];
  auto kept = both[1];
  ASSERT_TRUE(show(tab, {}));
  auto record = Shown().back();
  std::string mark = VeltoTabParking::linkMarkForTab(tab);
  // The reference is the record's own slot, which giving the page back empties on the way.
  VeltoTabParking::dismissLinkTab(record->tab);
  EXPECT_TRUE(tab->closed());
  EXPECT_FALSE(record->cover) << "the page left the cover";
  EXPECT_TRUE(VeltoTabParking::takeDismissedLinkMark(mark));
  EXPECT_FALSE(kept->closed()) << "only that link tab goes";
  EXPECT_EQ(VeltoTabParking::linkTabs(), std::vector<engine::TabRef>{kept});
  // The list's own entry as the argument, and a tab that is no link tab.
  VeltoTabParking::dismissLinkTab(VeltoTabParking::linkTabs().front());
  EXPECT_TRUE(kept->closed());
  auto plain = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://c.example/");
  VeltoTabParking::dismissLinkTab(plain);
  // A tab that is not a link tab is left open.
  EXPECT_FALSE(plain->closed());
}

TEST(RiredoVeltoFrame, FitsTheScreenCentred) {
  appkit::NSScreen::setScreens({{appkit::NSRect::make(0, 0, 1440, 900), appkit::NSRect::make(0, 0, 1440, 875), 2, ""}});
  // The second screen rectangle is 1440 by 875. 1152 × 700 is 80 % of it, centred: (1440 − 1152) /
  // 2 = 144 and (875 − 700) / 2 = 87.5, which rounds to 88.
  EXPECT_EQ(velto_host::RiredoVeltoFrame(velto::parseJSON("[2000,1500]").value()),
            velto::parseJSON("[144,88,1152,700]").value());
  // With no size, 900 × 640 is used: (1440 − 900) / 2 = 270 and (875 − 640) / 2 = 117.5 → 118.
  EXPECT_EQ(velto_host::RiredoVeltoFrame(Value()), velto::parseJSON("[270,118,900,640]").value());
  // Too small a size becomes 420 × 300, centred at 510 and 287.5 → 288.
  EXPECT_EQ(velto_host::RiredoVeltoFrame(velto::parseJSON("[100,100]").value()),
            velto::parseJSON("[510,288,420,300]").value());
  appkit::NSScreen::resetScreens();
}

}  // namespace
