/*
 * Tests OnScreen against a table of frames on one screen and on two side by side. It then tests
 * identity lookup and frameOnScreen against fake screens installed with setScreens, which TearDown
 * resets after each test.
 */
#include "host/windows/display_identity.h"

#include <gtest/gtest.h>

#include "platform/appkit/testing.h"

namespace {

using appkit::NSRect;
using velto_display::Rect;

TEST(OnScreenTest, KeepsAFrameMostlyOnItsScreenAndCentresAnyOther) {
  const Rect one[] = {{0, 0, 1440, 900}};
  const Rect two[] = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  // The visible frame is 25 points shorter than the first screen, so every centred case lands at y
  // 138 rather than 150.
  const Rect visible{0, 0, 1440, 875};
  struct Case {
    const char* what;
    Rect frame;
    const Rect* screens;
    size_t count;
    Rect want;
  } cases[] = {
      {"left of the screen: pulled in", {-300, 100, 800, 600}, one, 1, {0, 100, 800, 600}},
      {"past the right and top: pulled left and down", {1000, 500, 800, 600}, one, 1, {640, 275, 800, 600}},
      {"wider than the visible frame", {200, 100, 2000, 600}, one, 1, {0, 100, 1440, 600}},
      {"wholly on the second display: centred", {1600, 100, 800, 600}, two, 2, {320, 138, 800, 600}},
      {"equal parts on both: stays on the target", {1040, 100, 800, 600}, two, 2, {640, 100, 800, 600}},
      {"more on the other: centred", {1140, 100, 800, 600}, two, 2, {320, 138, 800, 600}},
  };
  // Screen 0 is the target in every case. In "equal parts" the frame overlaps each screen by 400 ×
  // 600, and the tie keeps it on screen 0 at x 1440 − 800 = 640. In "more on the other" it
  // overlaps screen 0 by 300 and screen 1 by 500, so it is centred.
  for (const auto& c : cases)
    EXPECT_EQ(velto_display::OnScreen(c.frame, c.screens, c.count, 0, visible), c.want) << c.what;
}

class DisplayIdentityTest : public ::testing::Test {
 protected:
  void TearDown() override { appkit::NSScreen::resetScreens(); }
};

TEST_F(DisplayIdentityTest, ScreensAreFoundByTheirUUIDInAnyCaseAcrossRearrangements) {
  // Only the first screen is given identifier text. For the second, the test checks only that its
  // identifier is 36 characters long.
  appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in", 60,
                                 "0A1B2C3D-0000-4000-8000-00000000000A"},
                                {NSRect::make(1440, 0, 1920, 1080), NSRect::make(1440, 0, 1920, 1080), 1, "Desk"}});
  auto screens = appkit::NSScreen::screens();
  auto builtIn = VeltoDisplayIdentity::identifierOfScreen(screens[0]);
  auto desk = VeltoDisplayIdentity::identifierOfScreen(screens[1]);
  ASSERT_TRUE(builtIn && desk);
  EXPECT_EQ(*builtIn, "0A1B2C3D-0000-4000-8000-00000000000A");
  EXPECT_EQ(desk->size(), 36u);
  // The lowercase form finds the screen registered in uppercase.
  EXPECT_EQ(VeltoDisplayIdentity::screenWithIdentifier("0a1b2c3d-0000-4000-8000-00000000000a"), screens[0]);

  // Unplugged and plugged in again the other way round: new display numbers, the same identities.
  appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1920, 1080), NSRect::make(0, 0, 1920, 1080), 1, "Desk"},
                                {NSRect::make(1920, 0, 1440, 900), NSRect::make(1920, 0, 1440, 875), 2, "Built-in", 60,
                                 "0A1B2C3D-0000-4000-8000-00000000000A"}});
  auto again = appkit::NSScreen::screens();
  // The screens swap places and numbers, yet identifiers taken before the swap still find each
  // screen.
  EXPECT_EQ(VeltoDisplayIdentity::screenWithIdentifier(builtIn), again[1]);
  EXPECT_EQ(VeltoDisplayIdentity::screenWithIdentifier(desk), again[0]);
  EXPECT_FALSE(VeltoDisplayIdentity::screenWithIdentifier(std::string("")));

  // A screen no longer attached leaves a frame alone.
  NSRect frame = NSRect::make(-300, 100, 800, 600);
  // screens[0] belongs to the replaced arrangement, so it isn't attached and the frame comes back
  // unchanged.
  EXPECT_EQ(VeltoDisplayIdentity::frameOnScreen(frame, screens[0]), frame);
  // The frame overlaps only the 1920-wide screen now at the origin, so it stays there and its x is
  // pulled from −300 to 0.
  EXPECT_EQ(VeltoDisplayIdentity::frameOnScreen(frame, again[0]), NSRect::make(0, 100, 800, 600));
}

}  // namespace
