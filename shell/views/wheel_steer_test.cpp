#include "shell/views/wheel_steer.h"

#include <gtest/gtest.h>

namespace {

using views::WheelAction;
using views::WheelInput;
using views::WheelRange;
using views::WheelSteer;
using P = WheelInput::Phase;

WheelInput trackpad(double delta, P phase = P::changed) { return {phase, false, true, delta}; }
WheelInput wheel(double delta) { return {P::none, false, false, delta}; }

TEST(WheelSteer, ATrackpadPullPastTheEdgeStretchesThenSteps) {
  WheelSteer steer;
  WheelRange range{0, 100, true, true};
  struct Step {
    WheelInput input;
    double at, now;
    WheelAction expected;
  };
  const Step steps[] = {
      {trackpad(0, P::began), 100, 0, WheelAction::rest(false)},
      {trackpad(-20), 100, 10, WheelAction::followTo(108)},  // 0.4 of the pull of 20
      {trackpad(-10), 108, 20, WheelAction::stepBy(1)},      // the pull reaches 30 >= 28
      {trackpad(-10), 108, 30, WheelAction::rest(false)},    // the gesture has stepped
      {trackpad(0, P::ended), 108, 40, WheelAction::rest(false)},
  };
  for (const Step& s : steps) EXPECT_EQ(steer.read(s.input, s.at, range, s.now), s.expected) << s.now;
  EXPECT_EQ(steer.holdUntil, 20 + 360);

  // A single strong push steps at once; a pull that didn't commit springs back when released.
  WheelSteer strong;
  strong.read(trackpad(0, P::began), 100, range, 0);
  EXPECT_EQ(strong.read(trackpad(-100), 100, range, 1), WheelAction::stepBy(1));
  WheelSteer released;
  released.read(trackpad(0, P::began), 100, range, 0);
  released.read(trackpad(-5), 100, range, 1);
  EXPECT_EQ(released.read(trackpad(0, P::ended), 102, range, 2), WheelAction::rest(true));
}

TEST(WheelSteer, AGestureThatScrolledInsideStopsAtTheEdgeAndForbiddenStepsDontStretch) {
  WheelSteer steer;
  WheelRange range{0, 100, true, false};
  steer.read(trackpad(0, P::began), 90, range, 0);
  EXPECT_EQ(steer.read(trackpad(-20), 90, range, 1), WheelAction::followTo(100));
  EXPECT_EQ(steer.read(trackpad(-20), 100, range, 2), WheelAction::rest(false));
  // Past lo with no step back: nothing moves.
  WheelSteer back;
  back.read(trackpad(0, P::began), 0, range, 0);
  EXPECT_EQ(back.read(trackpad(10), 0, range, 1), WheelAction::rest(false));
  // The UI clears forward while a pull is stretched: the column snaps back to hi.
  WheelSteer snap;
  snap.read(trackpad(0, P::began), 100, range, 0);
  EXPECT_EQ(snap.read(trackpad(-10), 100, range, 1), WheelAction::followTo(104));
  range.forward = false;
  EXPECT_EQ(snap.read(trackpad(-1), 104, range, 2), WheelAction::followTo(100));
  // Momentum moves inside the range and stops at its edges.
  WheelInput momentum{P::none, true, true, -30};
  WheelSteer glide;
  EXPECT_EQ(glide.read(momentum, 80, range, 0), WheelAction::followTo(100));
  EXPECT_EQ(glide.read(momentum, 100, range, 1), WheelAction::rest(false));
}

TEST(WheelSteer, AClassicWheelMovesInNotchesAndStepsOnlyAfterRestingAtTheEdge) {
  WheelSteer steer;
  WheelRange range{0, 100, true, true};
  EXPECT_EQ(steer.read(wheel(1), 60, range, 0), WheelAction::notchTo(20));
  EXPECT_EQ(steer.read(wheel(-1), 80, range, 10), WheelAction::notchTo(100));
  EXPECT_EQ(steer.read(wheel(-1), 100, range, 200), WheelAction::rest(false));  // moved inside 190 ms ago
  EXPECT_EQ(steer.read(wheel(-1), 100, range, 310), WheelAction::stepBy(1));
  EXPECT_EQ(steer.read(wheel(1), 100, range, 600), WheelAction::rest(false));   // held for 360 ms
  EXPECT_EQ(steer.read(wheel(1), 100, range, 700), WheelAction::notchTo(60));
}

}  // namespace
