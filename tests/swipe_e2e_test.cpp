// VeltoSwipe end to end: a bundle run by the program mounts the swipe area with a native pager
// in a browser window, reads the pager's snapshot synchronously, drives it by key and hears the
// settle, and locates the area in the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

using SwipeE2E = velto_tests::UIBundleTest;

TEST_F(SwipeE2E, ABundleDrivesANativePagerByKey) {
  Outcome outcome = runBundle(R"(
    const swipe = NativeModules.VeltoSwipe;
    const AREA = 2;
    AppRegistry.registerRunnable('main', ({ rootTag }) => {
      console.log('unknown ' + JSON.stringify(swipe.pagerState('carousel')));
      UIManager.createView(AREA, 'VeltoSwipe', rootTag, {
        isPager: true,
        nativePager: { key: 'carousel', selected: 1, count: 3, order: ['a', 'b', 'c'] },
        style: { left: 10, top: 20, width: 400, height: 300 },
        onPagerState: (event) => {
          const e = event.nativeEvent;
          if (e.phase !== 'settled') return;
          const state = swipe.pagerState('carousel');
          console.log('settled on ' + e.selected + ' ' + e.profileId + ', state ' + state.phase + ' ' + state.selected);
          UIManager.dispatchViewManagerCommand(AREA, 'devLocate', []).then((where) => {
            console.log('located ' + where.x + ' ' + where.y + ' ' + where.width + ' ' + where.height);
            __platform.exit(0);
          });
        },
      });
      UIManager.setChildren(rootTag, [AREA]);
      UIManager.measure(AREA, () => {
        const state = swipe.pagerState('carousel');
        console.log('first ' + state.selected + ' ' + state.profileId + ' ' + state.phase);
        swipe.switchPager('nobody', 1, null).then((r) => console.log('nobody ' + r));
        swipe.switchPager('carousel', 2, null).then((r) => console.log('switched ' + r));
      });
    });
    NativeModules.VeltoProbe.openWindow('swipe-window');
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
  )");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("unknown null\n"));
  EXPECT_THAT(outcome.out, HasSubstr("first 1 b idle\n"));
  EXPECT_THAT(outcome.out, HasSubstr("nobody false\n"));
  EXPECT_THAT(outcome.out, HasSubstr("switched true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("settled on 2 c, state idle 2\n"));
  // The area's place in the UI's (flipped) root, as the UI laid it out.
  EXPECT_THAT(outcome.out, HasSubstr("located 10 20 400 300\n"));
}

}  // namespace
