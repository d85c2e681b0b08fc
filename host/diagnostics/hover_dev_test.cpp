/*
 * Drives `HoverProbeDev` on a browser window with a page under its UI root and checks the text or
 * JSON each command returns. The checks cover the staged move and click checks, covers laid over
 * the page and found again by "seeThrough", the invisible cover window, the never-main override,
 * the blocker-key answer and the menu flag. The probe's state and every staged override are reset
 * around each test.
 */
#include "host/diagnostics/hover_dev.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "host/diagnostics/diagnostics_test_support.h"
#include "host/diagnostics/hover_probe.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/application.h"
#include "platform/engine/page_view.h"

namespace velto_host {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A browser window 400 x 300 whose UI root fills it, with a page in the root's top-left
// quarter: root points (0..200, 0..150).
class HoverDevTest : public diagnostics::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    // The probe's state is reset in both `SetUp` and `TearDown`, so no episode or verdict carries
    // over between tests.
    hover_probe::ResetForTesting();
    window_ = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    auto controller = std::make_shared<VeltoWindowController>(nullptr);
    controller->rootView = appkit::NSView::make({{0, 0}, {400, 300}});
    window_->contentView()->addSubview(controller->rootView);
    VeltoWindowController::attach(window_, controller);
    page_ = std::make_shared<appkit::NSView>(engine::ZozuvIzirPageView::renderViewClass());
    page_->setFrame({{0, 150}, {200, 150}});
    controller->rootView->addSubview(page_);
    window_->orderFront(nullptr);
  }
  void TearDown() override {
    // Undoes the covers and clears the never-main target; the replaced `isMainWindow` stays
    // installed but then answers like the saved one.
    HoverProbeDev(window_, "cover:off");
    HoverProbeDev(window_, "notMain:0");
    hover_probe::ResetForTesting();
    hover_probe::gDevHalfActive = hover_probe::gDevMenuActive = false;
    DiagnosticsTest::TearDown();
  }
  velto::Value state(const std::string& text) { return velto::parseJSON(text).value(); }

  appkit::WindowRef window_;
  appkit::ViewRef page_;
};

TEST_F(HoverDevTest, CheckStagesAMoveOrAClickAtARootPoint) {
  // With the app half active, every check is named `halfActive`; the rows differ only in trigger
  // and point.
  hover_probe::gDevHalfActive = true;
  struct Case {
    const char* argument;
    const char* verdict;
  } cases[] = {{"check:100,50", "halfActive move "}, {"check:100,50,click", "halfActive click "},
               {"check", "halfActive click "}};
  for (const auto& c : cases) {
    velto::Value s = state(HoverProbeDev(window_, c.argument));
    EXPECT_THAT(s["verdict"].asString(), StartsWith(c.verdict)) << c.argument;
    EXPECT_TRUE(s["verdict"].asString().find("overPage") != std::string::npos ||
                std::string(c.argument) == "check")
        << c.argument;
  }
  // An unknown command only returns the state: the episode opened by the checks is still open and
  // no watch was started.
  velto::Value s = state(HoverProbeDev(window_, "nothing"));
  EXPECT_TRUE(s["open"].asBool());
  EXPECT_EQ(s["episodeReason"].asString(), "halfActive");
  EXPECT_FALSE(s["watching"].asBool());
}

TEST_F(HoverDevTest, CoverPutsAViewExactlyOverThePageAndOffTakesItAway) {
  // (100, 50) lies on the page and (300, 250) does not; a React cover is hit as "RCTView", a plain
  // one as "NSView".
  EXPECT_EQ(HoverProbeDev(window_, "cover:rn:100,50"), "RCTView");
  EXPECT_EQ(HoverProbeDev(window_, "cover:plain:100,50"), "NSView");
  EXPECT_EQ(HoverProbeDev(window_, "cover:rn:300,250"), "no page there");
  EXPECT_EQ(HoverProbeDev(window_, "cover:off"), "uncovered");
  EXPECT_EQ(HoverProbeDev(window_, "cover:clear:100,50"), "NSView");
  // The transparent plain cover is reported with zero alpha and the page's own window rect; once
  // it is removed, nothing is see-through.
  EXPECT_THAT(HoverProbeDev(window_, "seeThrough"), StartsWith("NSView(0.00){{0, 150}, {200, 150}}"));
  HoverProbeDev(window_, "cover:off");
  EXPECT_EQ(HoverProbeDev(window_, "seeThrough"), "");
}

TEST_F(HoverDevTest, TheInvisibleCoverAndTheWindowThatIsNeverMain) {
  EXPECT_THAT(HoverProbeDev(window_, "invisibleCover:on"), ::testing::MatchesRegex("cover #[0-9]+ visible 1"));
  EXPECT_EQ(HoverProbeDev(window_, "invisibleCover:off"), "removed");

  window_->makeMainWindow();
  EXPECT_TRUE(window_->isMainWindow());
  // With the override on, the description no longer mentions " main ", and `isMainWindow` answers
  // true again once the target is cleared.
  EXPECT_THAT(HoverProbeDev(window_, "notMain:1"), ::testing::Not(HasSubstr(" main ")));
  EXPECT_FALSE(window_->isMainWindow());
  HoverProbeDev(window_, "notMain:0");
  EXPECT_TRUE(window_->isMainWindow());
  EXPECT_EQ(HoverProbeDev(window_, "blockerKey"), "no blocker-page window");
  // The dev flag turns on the reported menu while the window's own flag is off and no menu window
  // is shown.
  EXPECT_EQ(HoverProbeDev(window_, "menuActive:1"), "menuActive 1, real 0, menu shown 0");
}

}  // namespace
}  // namespace velto_host
