#include "host/early_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "host/early_window_test_support.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/window_server.h"

namespace {

using velto::Value;
using namespace velto_early_window;
using velto_host::testing::EarlyWindowTest;

class EarlyWindowShowTest : public EarlyWindowTest {
 protected:
  void SetUp() override {
    EarlyWindowTest::SetUp();
    session_ = std::make_shared<const VeltoSavedSession>(
        velto::parseJSON(R"({"windows":[{"id":"w1","frame":[100,100,1000,700],"tabIds":["t1"]}],
          "launchTab":{"id":"t1","url":"https://a.example/start","profile":""},"launchBackdrop":{"dark":false}})")
            ->asObject());
    layout_ = Value::Object{{"page", Value::array({200, 50, 10, 10})},
                            {"card", Value::array({190, 40, 0, 0})},
                            {"radius", 12},
                            {"curve", "continuous"},
                            {"size", Value::array({1000, 700})},
                            {"state", *StateOf(*session_, "w1")},
                            {"pictureContent", *ContentOf(*session_, "w1")}};
  }

  // Stores the layout, asks whether the window may show and shows it.
  bool show(const Value& frame = velto::parseJSON("[100,100,1000,700]").value(), bool withPicture = true) {
    gLayouts = Value::Object{{"w1", Value(layout_)}};
    if (!VeltoEarlyWindow::canShowWindow("w1", session_)) return false;
    picture_ = withPicture ? PictureImage::copyOf(2, 2, std::vector<uint8_t>(16, 255)) : nullptr;
    return VeltoEarlyWindow::showWindow("w1", frame, std::nullopt, "t1", "", Value::Object{{"dark", false}}, picture_);
  }

  size_t windowCount() { return engine_->windows().size(); }

  SavedSessionRef session_;
  Value::Object layout_;
  PictureRef picture_;
};

TEST_F(EarlyWindowShowTest, ShowsTheSavedWindowWithBackdropPictureAndCover) {
  ASSERT_TRUE(show());
  ASSERT_EQ(Shown().size(), 1u);
  auto record = Shown()[0];
  auto window = record->window;
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->frame(), appkit::NSRect::make(100, 100, 1000, 700));
  EXPECT_EQ(VeltoWindowController::forNSWindow(window)->appWindowId(), "w1");
  // On screen in the window server's list, at the saved frame.
  bool listed = false;
  for (const auto& info : appkit::CGWindowListCopyWindowInfo(appkit::kCGWindowListOptionOnScreenOnly, 0))
    if (info.number == window->windowNumber()) {
      listed = true;
      EXPECT_EQ(appkit::windowServerToScreen(info.bounds), window->frame());
    }
  EXPECT_TRUE(listed);
  auto host = engine::ZozuvIzirWindow::forNSWindow(window)->hostView();
  auto subviews = host->subviews();
  auto at = [&](const appkit::ViewRef& v) { return std::find(subviews.begin(), subviews.end(), v) - subviews.begin(); };
  // Bottom to top: backdrop, picture, cover.
  ASSERT_TRUE(record->backdrop && record->picture && record->cover);
  EXPECT_LT(at(record->backdrop), at(record->picture));
  EXPECT_LT(at(record->picture), at(record->cover));
  EXPECT_EQ(record->picture->layer()->contents, picture_);
  EXPECT_EQ(record->cover->layer()->cornerRadius, 12);
  EXPECT_EQ(record->cover->layer()->cornerCurve, "continuous");
  EXPECT_TRUE(record->cover->layer()->masksToBounds);
  // The page sits 10 points inside the card on the left and top.
  EXPECT_EQ(record->pageRect.origin.x, 10);
  EXPECT_EQ(record->pageRect.size.width, host->bounds().size.width - 210);

  // One early window at a time.
  EXPECT_FALSE(VeltoEarlyWindow::canShowWindow("w1", session_));
  EXPECT_FALSE(VeltoEarlyWindow::showWindow("w1", velto::parseJSON("[0,0,800,600]").value(), std::nullopt, "t1", "",
                                            {}, nullptr));

  // The launch tab's page goes into the cover at the page rectangle.
  auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://a.example/other");
  VeltoEarlyWindow::attachPage(tab, "t1");
  EXPECT_EQ(tab->view()->superview(), record->cover);
  EXPECT_EQ(tab->view()->frame(), record->pageRect);
  EXPECT_FALSE(record->shielded) << "same origin as the launch URL";
  EXPECT_TRUE(VeltoEarlyWindow::holdsPage(tab));
  VeltoEarlyWindow::pageNavigated(tab, "https://a.example/start");
  EXPECT_FALSE(record->shielded);
}

TEST_F(EarlyWindowShowTest, FramesThatRefuseTheWindow) {
  const double inf = std::numeric_limits<double>::infinity();
  // Insets that fit even the smallest window.
  layout_.set("page", Value::array({0, 0, 0, 0}));
  layout_.set("card", Value::array({0, 0, 0, 0}));
  struct Case {
    Value frame;
    bool shown;
  } cases[] = {
      {velto::parseJSON("[0,0,800]").value(), false},
      {Value::array({0, "0", 800, 600}), false},
      {Value::array({0, 0, inf, 600}), false},
      {velto::parseJSON("[0,0,299,600]").value(), false},
      {velto::parseJSON("[0,0,800,199]").value(), false},
      {velto::parseJSON("[0,0,300,200]").value(), true},
  };
  for (const auto& c : cases) {
    size_t before = windowCount();
    EXPECT_EQ(show(c.frame), c.shown) << velto::JSONText(c.frame);
    EXPECT_EQ(windowCount(), before + (c.shown ? 1 : 0)) << "a refused window is closed again";
    for (const auto& r : std::vector<EarlyShownRef>(Shown())) Abandon(r);
    idle();
  }
}

TEST_F(EarlyWindowShowTest, LayoutsThatShowNoWindowOrNoPicture) {
  // Insets leaving under 100 points for the page: the window made is closed again.
  layout_.set("page", Value::array({200, 50, 10, 600}));
  size_t before = windowCount();
  EXPECT_FALSE(show());
  idle();
  EXPECT_EQ(windowCount(), before);
  SetUp();

  // A different state text: not shown at all.
  layout_.set("state", "{\"s.sidebarSide\":\"right\"}");
  EXPECT_FALSE(show());
  SetUp();

  struct Case {
    const char* why;
    std::function<void(Value::Object&)> change;
  } cases[] = {
      {"size half a point off", [](Value::Object& l) { l.set("size", Value::array({1000.5, 700})); }},
      {"glass", [](Value::Object& l) { l.set("glass", true); }},
      {"stale content", [](Value::Object& l) { l.set("pictureContent", "0000"); }},
  };
  for (const auto& c : cases) {
    c.change(layout_);
    ASSERT_TRUE(show()) << c.why;
    EXPECT_FALSE(Shown()[0]->picture) << c.why;
    EXPECT_TRUE(Shown()[0]->backdrop) << c.why;
    Abandon(Shown()[0]);
    SetUp();
  }

  // Corner radius: at most 64; none, negative or not finite gives square corners.
  for (Value radius : {Value(100), Value(0), Value(-3), Value("12")}) {
    layout_.set("radius", radius);
    ASSERT_TRUE(show());
    auto layer = Shown()[0]->cover->layer();
    EXPECT_EQ(layer->cornerRadius, radius == Value(100) ? 64 : 0) << velto::JSONText(radius);
    EXPECT_EQ(layer->masksToBounds, radius == Value(100));
    Abandon(Shown()[0]);
  }
}

TEST_F(EarlyWindowShowTest, ClaimAndTheUIsContentHandOff) {
  ASSERT_TRUE(show());
  auto record = Shown()[0];
  EXPECT_FALSE(VeltoEarlyWindow::claimForAppWindow("other", std::nullopt));
  auto window = VeltoEarlyWindow::claimForAppWindow("w1", "");
  EXPECT_EQ(window, record->window);
  EXPECT_TRUE(record->claimed);
  EXPECT_FALSE(VeltoEarlyWindow::claimForAppWindow("w1", ""));  // claimed once

  auto root = appkit::NSView::make();
  engine::ZozuvIzirWindow::forNSWindow(window)->hostView()->addSubview(root, false, record->cover);
  VeltoEarlyWindow::rootEmbedded(root, window);
  foundation::NotificationCenter::defaultCenter().post("RCTContentDidAppearNotification", root.get());
  idle();
  EXPECT_FALSE(record->picture);
  EXPECT_FALSE(record->backdrop);
  EXPECT_FALSE(record->cover) << "no page held: the cover goes too";
  foundation::RunLoop::main().advance(std::chrono::seconds(6));
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(window->isVisible()) << "a claimed window stays";
}

TEST_F(EarlyWindowShowTest, ClaimForAnotherProfileDropsThePicturesAtOnce) {
  ASSERT_TRUE(show());
  auto record = Shown()[0];
  EXPECT_TRUE(VeltoEarlyWindow::claimForAppWindow("w1", "work"));
  EXPECT_FALSE(record->picture);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(EarlyWindowShowTest, UnclaimedWindowsCloseAfterFifteenSeconds) {
  ASSERT_TRUE(show());
  auto window = Shown()[0]->window;
  size_t shownWindows = windowCount();
  foundation::RunLoop::main().advance(std::chrono::seconds(14));
  EXPECT_EQ(Shown().size(), 1u);
  foundation::RunLoop::main().advance(std::chrono::seconds(2));
  idle();
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(windowCount(), shownWindows - 1);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(EarlyWindowShowTest, AWindowTheUserClosesIsDismissedOnce) {
  ASSERT_TRUE(show());
  auto window = Shown()[0]->window;
  window->close();
  idle();
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(VeltoEarlyWindow::takeDismissed("w1"));
  EXPECT_FALSE(VeltoEarlyWindow::takeDismissed("w1"));
}

TEST_F(EarlyWindowShowTest, ANavigatedPageIsShielded) {
  ASSERT_TRUE(show());
  auto record = Shown()[0];
  auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://a.example/start");
  VeltoEarlyWindow::attachPage(tab, "t1");
  EXPECT_FALSE(record->shielded);
  record->window->makeFirstResponder(tab->view()->renderView());
  engine::testing::commitNavigation(tab, "https://elsewhere.example/");
  VeltoEarlyWindow::pageNavigated(tab, "https://a.example/start");
  EXPECT_TRUE(record->shielded);
  EXPECT_TRUE(record->cover->isHidden());
  EXPECT_EQ(record->window->firstResponder(), nullptr) << "the shielded page loses focus";
  VeltoEarlyWindow::dropPage(tab);
  EXPECT_FALSE(record->cover);
  EXPECT_EQ(Shown().size(), 1u) << "unclaimed and not expired: only the cover goes";
}

TEST_F(EarlyWindowTest, LayoutChangesWithinASecondRecordOnce) {
  writeFile("session.json", R"({"windows":[{"id":"w1"}]})");
  auto live = liveWindow("w1");
  for (int i = 0; i < 3; ++i) VeltoEarlyWindow::noteLayoutChangeIn(live.core->window());
  EXPECT_TRUE(gRecordQueued);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(gLayouts);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(gRecordQueued);
  ASSERT_TRUE(gLayouts);
  EXPECT_TRUE(gLayouts->contains("w1"));
}

TEST_F(EarlyWindowTest, AnotherInterfaceScaleUnbindsEveryPicture) {
  writeFile("launch-layout.json",
            R"({"version":5,"windows":{"a":{"pictureContent":"x","state":"{}"},"b":{"state":"{}"}}})");
  writeFile("launch-picture-a.png", "x");
  foundation::NotificationCenter::defaultCenter().post("VeltoInterfaceScaleDidChange");
  drainWriter();
  EXPECT_FALSE(gLayouts->find("a")->asObject().contains("pictureContent"));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/launch-picture-a.png"));
}

}  // namespace
