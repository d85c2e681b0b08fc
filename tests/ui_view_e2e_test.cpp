// The browser program's UI end to end: a bundle run by the program (with the test-only VeltoProbe
// module of ui_probe.cpp) opens a browser window, whose root view runs the bundle's "main" entry
// with the window's id; the bundle mounts a native view by name, sets a prop, hears the view's
// event and unmounts it, and the view saw itself enter and leave the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velto_tests::Outcome;

using UIView = velto_tests::UIBundleTest;

TEST_F(UIView, ABundleMountsANativeViewIntoABrowserWindowAndHearsIt) {
  Outcome outcome = runBundle(R"(
    const probe = NativeModules.VeltoProbe;
    const VIEW = 2;
    AppRegistry.registerRunnable('main', ({ rootTag, initialProps }) => {
      console.log('main runs for ' + initialProps.windowId + ', known view: ' + UIManager.hasViewManagerConfig('VeltoProbe'));
      UIManager.createView(VIEW, 'VeltoProbe', rootTag, {
        label: 'first',
        style: { left: 10, top: 20, width: '50%', height: 40 },
        onProbe: (event) => {
          console.log('event from ' + event.target + ': ' + JSON.stringify(event.nativeEvent));
          UIManager.manageChildren(rootTag, [], [], [], [], [0]);
          UIManager.measure(rootTag, () => {
            console.log('moves ' + probe.moves().join(' '));
            __platform.exit(0);
          });
        },
      });
      UIManager.setChildren(rootTag, [VIEW]);
      UIManager.measure(VIEW, (x, y, width, height) => {
        console.log('frame ' + [x, y, width, height].join(' '));
        UIManager.updateView(VIEW, 'VeltoProbe', { label: 'second', tint: '#ff000080' });
        UIManager.dispatchViewManagerCommand(VIEW, 'poke', []).catch((e) => console.log('poke failed ' + e.code));
      });
    });
    probe.openWindow('probe-window').then((number) => console.log('window ' + number + ' opened'));
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
  )");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("main runs for probe-window, known view: true\n"));
  // A browser window is 1360 points wide; its root view fills its content.
  EXPECT_THAT(outcome.out, HasSubstr("frame 10 20 680 40\n"));
  EXPECT_THAT(outcome.out, HasSubstr("event from 2: {\"label\":\"second\",\"tint\":2164195328}\n"));
  EXPECT_THAT(outcome.out, ::testing::MatchesRegex("(.|\n)*moves in:([0-9]+) out\n(.|\n)*"));
}

TEST_F(UIView, ARootViewWithoutItsEntryIsReportedAndShowsNothing) {
  Outcome outcome = runBundle(R"(
    NativeModules.VeltoProbe.openWindow('w').then(() => {
      setTimeout(() => __platform.exit(0), 200);
    });
  )");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("\"main\" has not been registered"));
}

}  // namespace
