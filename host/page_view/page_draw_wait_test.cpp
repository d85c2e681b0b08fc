/*
 * Tests draw waits against a test engine whose page evaluations are answered by hand:
 * answerEvaluation hands a text to the pending probe and reports whether one was pending. The
 * fixture puts one 800×600 page view in a window. drew builds the answer the probe would post for
 * a view size, optionally some device pixels wider or with a full-screen element. The cases check
 * that pages out of sight finish at once without a question, how each answer decides between
 * finishing and asking again, that the 0.4 s timer ends every wait exactly once, and that a resize
 * between question and answer forces another question.
 */
#include "host/page_view/page_draw_wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/run_loop.h"

namespace {

using appkit::NSRect;
using namespace std::chrono_literals;

class PageDrawWaitTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    window = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
    tab = window_->openTab("https://a.test/", profile_, true);
    tab->view()->setFrame(NSRect::make(0, 0, 800, 600));
    window->contentView()->addSubview(tab->view());
    idle();
  }
  void TearDown() override {
    window->close();
    DriveTest::TearDown();
  }
  // Waits with a test that wants `fullScreen`, counting the completions.
  void wait(bool fullScreen = false) {
    // The test ignores whether the view fills the window.
    VeltoPageDrawWait::tabDraws(
        tab, [fullScreen](bool element, bool) { return element == fullScreen; }, [this] { ++done; });
  }
  // The page's answer for its view at `width` x `height` points, `off` device pixels wider.
  std::string drew(double width, double height, double off = 0, bool element = false) const {
    double scale = window->backingScaleFactor();
    return "[" + std::to_string(width * scale + off) + "," + std::to_string(height * scale) + "," +
           (element ? "true" : "false") + "]";
  }
  static void advance(std::chrono::nanoseconds by) { foundation::RunLoop::main().advance(by); }

  appkit::WindowRef window;
  engine::TabRef tab;
  int done = 0;
};

TEST_F(PageDrawWaitTest, APageOutOfSightIsNotWaitedFor) {
  tab->view()->setHidden(true);
  wait();
  EXPECT_EQ(done, 1);
  tab->view()->setHidden(false);
  tab->view()->removeFromSuperview();
  wait();
  EXPECT_EQ(done, 2);
  // No probe was pending, because each wait finished without asking.
  EXPECT_FALSE(engine::testing::answerEvaluation(tab, drew(800, 600))) << "the page wasn't asked";
}

TEST_F(PageDrawWaitTest, TheAnswerDecidesWhetherThePageDrewAsTested) {
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    bool fullScreen;  // what the test wants
    bool drawn;       // done at once; otherwise asked again and done only after 0.4 s
    bool askedAgain;
  };
  // No answer, malformed text, an array of another length, and any size within 2 device pixels all
  // finish at once without a new question. Three pixels off, or the wrong full-screen flag, asks
  // again and waits for the timer.
  const Case cases[] = {
      {"its size exactly", drew(800, 600), false, true, false},
      {"2 device pixels off", drew(800, 600, 2), false, true, false},
      {"3 device pixels off", drew(800, 600, 3), false, false, true},
      {"not yet in full screen", drew(800, 600), true, false, true},
      {"in full screen as wanted", drew(800, 600, 0, true), true, true, false},
      {"no answer", std::nullopt, false, true, false},
      {"malformed", std::string("[800,"), false, true, false},
      {"another shape", std::string("[1600,1200]"), false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    done = 0;
    wait(c.fullScreen);
    ASSERT_TRUE(engine::testing::answerEvaluation(tab, c.answer));
    EXPECT_EQ(done, c.drawn ? 1 : 0);
    // A 1×1 answer can never finish the wait; it only shows whether a second question was pending.
    EXPECT_EQ(engine::testing::answerEvaluation(tab, drew(1, 1)), c.askedAgain) << "another two frames on";
    // 399 ms and then 1 ms: the timer fires exactly at 400 ms.
    advance(399ms);
    EXPECT_EQ(done, c.drawn ? 1 : 0);
    advance(1ms);
    EXPECT_EQ(done, 1) << "at the latest after 0.4 s, once";
    // Drains any question still pending so the next case starts with none; answers to a finished
    // wait are ignored.
    while (engine::testing::answerEvaluation(tab, drew(800, 600))) {
    }
  }
}

TEST_F(PageDrawWaitTest, AViewResizedSinceTheQuestionAsksAgain) {
  wait();
  // The view grows after the question, so the first answer was asked at 800×600 and doesn't count,
  // even though it matches the new size.
  tab->view()->setFrame(NSRect::make(0, 0, 1000, 700));
  ASSERT_TRUE(engine::testing::answerEvaluation(tab, drew(1000, 700)));
  EXPECT_EQ(done, 0) << "the answer came for the size it had when asked";
  // The second question was asked at 1000×700, so the same answer now finishes the wait.
  ASSERT_TRUE(engine::testing::answerEvaluation(tab, drew(1000, 700)));
  EXPECT_EQ(done, 1);
}

}  // namespace
