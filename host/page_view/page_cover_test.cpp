/*
 * Drives covers against a test engine, using a window with one shown 800×600 page view. Covering
 * is turned on again before each test, so a test that turned it off leaves no trace. The cover
 * helper runs coverTabs, idles so pictures arrive, and checks that the completion ran exactly
 * once. Tests cover which tabs get a cover, the four-second and faded removal, and when repicture
 * takes a new picture.
 */
#include "host/page_view/page_cover.h"

#include <gtest/gtest.h>

#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/page_view.h"

namespace {

using appkit::NSRect;

class PageCoverTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // The switch is file-wide state in page_cover.cpp, so each test sets it again.
    VeltoPageCover::setCoveringEnabled(true);
    window = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
    shown = window_->openTab("https://a.test/", profile_, true);
    shown->view()->setFrame(NSRect::make(0, 0, 800, 600));
    window->contentView()->addSubview(shown->view());
    idle();
  }
  std::vector<VeltoPageCover::Cover> cover(const std::vector<engine::TabRef>& tabs) {
    std::optional<std::vector<VeltoPageCover::Cover>> made;
    VeltoPageCover::coverTabs(tabs, [&](std::vector<VeltoPageCover::Cover> covers) {
      EXPECT_FALSE(made);  // exactly once
      made = std::move(covers);
    });
    idle();
    EXPECT_TRUE(made);
    return made.value_or(std::vector<VeltoPageCover::Cover>{});
  }
  appkit::WindowRef window;
  engine::TabRef shown;
};

TEST_F(PageCoverTest, OnlyShownPagesAreCoveredAndTheCompletionRunsOnce) {
  std::optional<size_t> at;
  // With no tabs the completion runs inside the call, before any idle.
  VeltoPageCover::coverTabs({}, [&](auto covers) { at = covers.size(); });
  EXPECT_EQ(at, 0u);  // at once for no tabs

  // This view is never put in a window here, so coverTab answers null for it.
  engine::TabRef offWindow = window_->openTab("https://b.test/", profile_, false);
  engine::TabRef hidden = window_->openTab("https://c.test/", profile_, false);
  window->contentView()->addSubview(hidden->view());
  // Hidden views get no cover, even when they sit in the window.
  hidden->view()->setHidden(true);
  auto covers = cover({offWindow, shown, hidden});
  ASSERT_EQ(covers.size(), 1u);
  auto c = covers[0];
  EXPECT_EQ(c->tab(), shown);
  EXPECT_EQ(c->superview(), shown->view());
  EXPECT_EQ(shown->view()->subviews().back(), c);
  EXPECT_EQ(c->layer()->contents, c->picture());
  // Clicks reach the page below.
  EXPECT_NE(window->contentView()->hitTest({100, 100}), c);

  VeltoPageCover::setCoveringEnabled(false);
  EXPECT_TRUE(cover({shown}).empty());
}

TEST_F(PageCoverTest, ACoverGoesAfterFourSecondsOrWhenUncovered) {
  auto c = cover({shown}).at(0);
  // At 3.9 s the four-second timer has not fired yet; 0.2 s more passes it.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(3900));
  EXPECT_TRUE(c->superview());
  foundation::RunLoop::main().advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(c->superview());
  c->uncover(true);  // already removed: nothing

  auto d = cover({shown}).at(0);
  d->uncover(true);
  EXPECT_TRUE(d->superview());  // fading
  foundation::RunLoop::main().advance(std::chrono::milliseconds(150));
  EXPECT_FALSE(d->superview());
}

TEST_F(PageCoverTest, ANewPictureIsTakenOnlyForANewSize) {
  auto c = cover({shown}).at(0);
  auto first = c->picture();
  c->repicture();
  // At the same size the draw test never passes, so the 0.4 s wait gives up; the recheck before
  // copying then finds no resize, so the picture stays.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(500));  // its draw wait ran out
  EXPECT_EQ(c->picture(), first);
  shown->view()->setFrame(NSRect::make(0, 0, 1000, 700));
  c->repicture();
  idle();
  EXPECT_EQ(c->picture(), first) << "not before the page drew at its new size";
  double scale = window->backingScaleFactor();
  // The answer the probe would post for 1000×700 points, in device pixels.
  std::string drawn = "[" + std::to_string(1000 * scale) + "," + std::to_string(700 * scale) + ",false]";
  // Answers pending questions for up to three rounds, stopping once none is pending.
  for (int n = 0; n < 3 && engine::testing::answerEvaluation(shown, drawn); ++n) idle();
  EXPECT_NE(c->picture(), first);
  // pictured holds the size asked for, in points.
  EXPECT_EQ(c->pictured().width, 1000);
  EXPECT_EQ(c->frame().width(), 1000);  // the cover follows its page view
}

}  // namespace
