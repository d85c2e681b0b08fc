// Display links and gesture recognizers: the frame source a screen gives, and the recognizers a
// press is shown to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/gesture_recognizer.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"

namespace appkit {
namespace {

using FrameSourcesTest = AppKitFixture;

// Each case gives the screen's refresh rate, the link's preferred rate (0 for none) and the frames
// expected in one second. A 120 Hz screen with a preference of 60 gives 60. A preference of 120 on
// a 60 Hz screen is held to 60.
TEST_F(FrameSourcesTest, ADisplayLinkTicksAtTheRateTheScreenAllows) {
  struct Case {
    int screenRate;
    float preferred;
    int framesInASecond;
  };
  for (const Case& c : {Case{60, 0, 60}, Case{120, 0, 120}, Case{120, 60, 60}, Case{60, 120, 60}}) {
    // Replaces the screens with one screen at the case's rate, so mainScreen is that screen.
    NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Screen", c.screenRate}});
    std::vector<double> gaps;
    auto link = CADisplayLink::make(NSScreen::mainScreen(), [&](CADisplayLink& l) {
      // Each gap is one frame interval, about 0.0167 s at 60 frames.
      gaps.push_back(l.targetTimestamp() - l.timestamp());
      // The callback runs exactly at the frame's timestamp on the run loop's clock.
      EXPECT_DOUBLE_EQ(l.timestamp(), CACurrentMediaTime());
    });
    // Passes c.preferred as both of the last two fields; with 0 the link keeps the screen's own
    // rate.
    link->setPreferredFrameRateRange({60, c.preferred, c.preferred});
    link->addToMainRunLoop();
    std::weak_ptr<CADisplayLink> weak = link;
    // After this the run loop holds the only strong reference, so the callbacks below show it
    // keeps the link alive.
    link.reset();  // the run loop keeps it
    foundation::RunLoop::main().advance(std::chrono::milliseconds(1000));
    // One frame of slack for a tick that falls on the one-second boundary.
    EXPECT_NEAR(static_cast<double>(gaps.size()), c.framesInASecond, 1) << c.screenRate << " " << c.preferred;
    ASSERT_FALSE(gaps.empty());
    // The very first gap is already the exact interval, with no startup frame of another length.
    EXPECT_NEAR(gaps[0], 1.0 / c.framesInASecond, 1e-9);
    ASSERT_TRUE(weak.lock());
    // Invalidating stops the ticks and drops the run loop's reference.
    weak.lock()->invalidate();
    size_t seen = gaps.size();
    foundation::RunLoop::main().advance(std::chrono::milliseconds(100));
    // No frames arrive in the 100 ms after invalidation.
    EXPECT_EQ(gaps.size(), seen);
    // With the timer gone, nothing holds the link, so the weak pointer expires.
    EXPECT_FALSE(weak.lock());  // gone with its timer
  }
  // A silent display sends nothing until it speaks again.
  int frames = 0;
  auto link = CADisplayLink::make(NSScreen::mainScreen(), [&](CADisplayLink&) { frames += 1; });
  link->addToMainRunLoop();
  // While the display links are silent, a link added to the run loop gets no callbacks.
  testing::setDisplayLinksSilent(true);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(100));
  EXPECT_EQ(frames, 0);
  testing::setDisplayLinksSilent(false);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(100));
  // Frames resume once silence ends, with no new add call needed.
  EXPECT_GT(frames, 0);
  link->invalidate();
  // Puts the default screens back for the tests that follow.
  NSScreen::resetScreens();
}

// A recognizer that writes down the events it sees and answers its delegate question as told.
class Recognizer : public NSGestureRecognizer {
 public:
  // Defines the run-time class "TestRecognizer" under NSGestureRecognizer once, on first use. Its
  // handlers override the base class's empty ones.
  static runtime::Class& cls() {
    static runtime::Class& c = []() -> runtime::Class& {
      runtime::Class& k = runtime::Class::define("TestRecognizer", &NSGestureRecognizer::runtimeClass());
      // Each handler logs "<recognizer name> <event>", for example "near down".
      auto note = [](const char* what) {
        return [what](runtime::Object& o, const EventRef&) {
          auto& r = static_cast<Recognizer&>(o);
          r.log->push_back(r.name + " " + what);
        };
      };
      k.method(sel::mouseDown, note("down"));
      k.method(sel::mouseDragged, note("dragged"));
      k.method(sel::mouseUp, note("up"));
      k.method(sel::rightMouseDown, note("rightDown"));
      // Answers the delegate question with the recognizer's own attempts flag; the test makes each
      // recognizer its own delegate.
      k.method(sel::gestureRecognizerShouldAttemptToRecognizeWithEvent,
               [](runtime::Object& o, const GestureRecognizerRef&, const EventRef&) {
                 return static_cast<Recognizer&>(o).attempts;
               });
      return k;
    }();
    return c;
  }
  // The log is borrowed and must outlive the recognizer.
  Recognizer(std::string n, std::vector<std::string>* l) : NSGestureRecognizer(cls()), name(std::move(n)), log(l) {}
  std::string name;
  std::vector<std::string>* log;
  bool attempts = true;
};

// outer fills the window. inner covers its left half and beside its right half, so (50, 50) lands
// in inner and (300, 50) in beside.
TEST_F(FrameSourcesTest, APressIsShownToTheRecognizersAboveItNearestFirst) {
  auto window = NSWindow::make(NSRect::make(0, 0, 400, 300), 15);
  auto outer = NSView::make(NSRect::make(0, 0, 400, 300));
  auto inner = NSView::make(NSRect::make(0, 0, 200, 300));
  auto beside = NSView::make(NSRect::make(200, 0, 200, 300));
  window->contentView()->addSubview(outer);
  outer->addSubview(inner);
  outer->addSubview(beside);
  std::vector<std::string> log;
  auto near = std::make_shared<Recognizer>("near", &log);
  auto far = std::make_shared<Recognizer>("far", &log);
  auto refusing = std::make_shared<Recognizer>("refusing", &log);
  refusing->attempts = false;
  // Because each recognizer is its own delegate, refusing answers no and never logs.
  for (const auto& r : {near, far, refusing}) r->setDelegate(r);
  inner->addGestureRecognizer(near);
  outer->addGestureRecognizer(far);
  outer->addGestureRecognizer(refusing);
  EXPECT_EQ(near->view(), inner);
  window->makeKeyAndOrderFront(nullptr);

  // The press starts in inner and ends over beside. Near still gets the drag and the up, so the
  // recognizers are chosen when the press begins.
  testing::drag(window, {50, 50}, {300, 50}, 1);
  testing::rightClick(window, {50, 50});
  testing::click(window, {300, 50});  // beside the inner view: only the outer one's
  runUntilIdle();
  // Inner's recognizer comes before outer's for each event. The click at (300, 50) reaches only
  // far, and refusing never appears.
  EXPECT_EQ(log, (std::vector<std::string>{"near down", "far down", "near dragged", "far dragged", "near up", "far up",
                                           "near rightDown", "far rightDown", "far down", "far up"}));
  // Moving a recognizer takes it from its old view.
  beside->addGestureRecognizer(near);
  // The old view's list no longer holds the recognizer, so it belongs to one view at a time.
  EXPECT_TRUE(inner->gestureRecognizers().empty());
  EXPECT_EQ(near->view(), beside);
}

}  // namespace
}  // namespace appkit
