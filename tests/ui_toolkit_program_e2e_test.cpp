// The UI toolkit's adaptations in the program as a user runs it: a bundle run by the browser
// program itself (no probe module) opens a browser window, mounts the UI's own views in it and
// plays the user through the test instance's window actions: the pointer hovers one view and moves
// on, a click at a clear view lying over another goes to the one below, a view gliding under a
// layout animation takes no click while drawn away, and Return in the UI's single-line and
// multi-line inputs, which declared Enter, reaches the UI. The bundle prints what it hears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

using UIToolkitProgram = velto_tests::BundleTest;

constexpr const char* kBundle = R"JS(
const dev = async (window, action) =>
  JSON.parse(await NativeModules.VeltoWindows.call('dev', '', JSON.stringify({ action, window })));
const at = (left, top, width, height) => ({ left, top, width, height });
const on = (name) => (e) => console.log('event ' + e.target + ' ' + name);
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  UIManager.createView(10, 'RCTView', rootTag, { style: at(20, 20, 100, 100), onMouseEnter: on('onMouseEnter'),
                                                 onMouseLeave: on('onMouseLeave') });
  UIManager.createView(11, 'RCTView', rootTag, { style: at(140, 20, 100, 100) });
  UIManager.createView(12, 'VeltoWheelArea', rootTag, { style: at(260, 20, 100, 100) });
  UIManager.createView(13, 'RCTView', rootTag, { style: { ...at(260, 20, 100, 100), opacity: 0.005 } });
  UIManager.createView(14, 'RCTView', rootTag, { style: { ...at(20, 160, 100, 40), backgroundColor: '#3060ff' } });
  UIManager.createView(15, 'RCTSinglelineTextInputView', rootTag, { style: at(20, 220, 200, 24), text: 'Say',
                                                                     validKeysDown: ['Enter'], onKeyDown: on('onKeyDown') });
  UIManager.createView(16, 'RCTMultilineTextInputView', rootTag, { style: at(20, 260, 200, 60), text: 'Note',
                                                                    validKeysDown: ['Enter'], onKeyDown: on('onKeyDown') });
  UIManager.setChildren(rootTag, [10, 11, 12, 13, 14, 15, 16]);
  await wait(300);
  const listed = JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
  const window = listed.length > 0 ? listed[0].window : 0;
  console.log('window ' + (window > 0));

  await dev(window, 'mouse:moved:70,70');
  await wait(100);
  await dev(window, 'mouse:moved:190,70');
  await wait(100);
  console.log('hover done');

  console.log('clear view hit ' + (await dev(window, 'hit:310,70')));

  UIManager.configureNextLayoutAnimation({ duration: 1500, update: { type: 'linear' } });
  UIManager.updateView(14, 'RCTView', { style: { left: 220 } });
  await wait(30);
  console.log('hit while gliding ' + (await dev(window, 'hit:270,180')));
  await wait(1700);
  console.log('hit after the glide ' + (await dev(window, 'hit:270,180')));

  // A background instance's window isn't key until the app counts as active and a click lands.
  await dev(window, 'fakeAppActive:1');
  await dev(window, 'click:120,232');
  await wait(50);
  await dev(window, 'keys:0:\r:36');
  await wait(50);
  console.log('single-line editing after Return ' + (await dev(window, 'responder')).startsWith('NSTextView < NSClipView < RCTUITextField'));
  await dev(window, 'click:120,290');
  await wait(50);
  await dev(window, 'keys:0:\r:36');
  await wait(100);
  console.log('multi-line editing after Return ' + (await dev(window, 'responder')).startsWith('RCTUITextView'));
  __platform.exit(0);
});
NativeModules.VeltoAppWindows.openWindow('main', { kind: 'browser', title: 'Toolkit' });
)JS";

TEST_F(UIToolkitProgram, TheProgramsViewsHoverRouteClicksPastClearAndGlidingViewsAndGiveDeclaredKeysToTheUI) {
  Outcome outcome = runBundle(VELTO_PROGRAM, kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("window true\n"));
  // Hover: one enter, then the leave when the pointer moves on.
  EXPECT_THAT(out.substr(0, out.find("hover done")), HasSubstr("event 10 onMouseEnter\nevent 10 onMouseLeave\n"));
  // The clear view on top refuses the hit: the wheel area under it takes it.
  EXPECT_THAT(out, HasSubstr("clear view hit VeltoWheelArea < "));
  // Drawn away from its new place, the gliding view takes no click there; arrived, it does.
  EXPECT_THAT(out, HasSubstr("hit while gliding RCTRootContentView < "));
  EXPECT_THAT(out, HasSubstr("hit after the glide RCTView < RCTRootContentView < "));
  // Return goes to the UI, which declared Enter, and neither input stops editing or submits.
  EXPECT_THAT(out, HasSubstr("event 15 onKeyDown\nsingle-line editing after Return true\n"));
  EXPECT_THAT(out, HasSubstr("event 16 onKeyDown\nmulti-line editing after Return true\n"));
  EXPECT_THAT(out, Not(HasSubstr("timed out")));
}

}  // namespace
