// Native windows in the program as a user runs it: a bundle run by the browser program itself (no
// probe module) opens a browser window for a profile, which carries the UI's root view in the
// engine window's host view; it mounts a page view and a plain view there, sets the interface
// scale and reads converted coordinates back from the pointer's events, and the layout snaps to
// the new pixel grid; a reserved key reaches the UI's menu command and not the page while a plain
// key goes to the page; and the window enters and leaves full screen at the UI's asking with the
// window events in order. The bundle prints what it hears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

using NativeWindowsProgram = velto_tests::BundleTest;

constexpr const char* kBundle = R"JS(
const app = NativeModules.VeltoApp;
const windows = NativeModules.VeltoAppWindows;
const commands = [], windowEvents = [], enters = [];
new NativeEventEmitter(NativeModules.VeltoMenus).addListener('onCommand', (e) => commands.push(e.command));
new NativeEventEmitter(windows).addListener('onWindowEvent', (e) => {
  if (e.type === 'fullScreen') windowEvents.push(e.id + ' ' + e.type + ' ' + e.on);
});
setTimeout(() => fail('timed out'), 20000);
let started = false;
const run = async () => {
  const listed = JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
  if (listed.length !== 1) fail('windows ' + JSON.stringify(listed));
  const window = listed[0].window;
  console.log('window profile ' + listed[0].profile + ' root ' + listed[0].hasRoot + ' hosting ' + listed[0].hosting);
  const info = JSON.parse(await dev(window, 'winfo'));
  console.log('root ' + info.root + ' content ' + info.contentView);
  console.log('hit view ' + (await dev(window, 'hit:40,40')));
  console.log('hit page ' + (await dev(window, 'hit:400,400')));

  // The pointer at a root point: the plain view hears it there, and the screen a scale's worth away.
  const enter = async (x, y) => {
    const before = enters.length;
    await dev(window, 'mouse:moved:' + x + ',' + y);
    await until(() => enters.length > before, 'the pointer entering');
    await dev(window, 'mouse:moved:400,400');
    return enters[enters.length - 1];
  };
  console.log('page at 1 ' + JSON.parse(await dev(window, 'tabviews'))[0].frame);
  const a = await enter(10, 20), b = await enter(30, 60);
  console.log('at 1 client ' + a.clientX + ',' + a.clientY + ' screen step ' + (b.screenX - a.screenX) + ',' + (a.screenY - b.screenY));
  const scale = await app.setInterfaceScale(1.25);
  // The layout follows the scale's change, and its pixel grid with it: wait for the page to settle.
  const pageFrame = async () => JSON.parse(await dev(window, 'tabviews'))[0].frame;
  for (let i = 0; i < 200 && (await pageFrame()) !== '{{0, 0}, {1077.6, 510.4}}'; ++i) await pause(25);
  const c = await enter(10, 20), d = await enter(30, 60);
  console.log('scale ' + scale + ' client ' + c.clientX + ',' + c.clientY + ' screen step ' + (d.screenX - c.screenX) + ',' + (c.screenY - d.screenY));
  console.log('page at 1.25 ' + (await pageFrame()));
  console.log('min size ' + JSON.parse(await dev(window, 'winfo')).minSize);

  // A background instance's window isn't key until the app counts as active and a click lands.
  await dev(window, 'fakeAppActive:1');
  await dev(window, 'click:400,400');
  await pause(100);
  console.log('responder ' + (await dev(window, 'responder')));
  const reserved = await dev(window, 'keys:1048576:t:17');
  const plain = await dev(window, 'keys:0:a:0');
  await until(() => commands.length > 0, 'the menu command');
  console.log('keys reserved ' + reserved + ' plain ' + plain + ' commands ' + JSON.stringify(commands));

  await windows.setWindowFullScreen('main', true);
  await until(() => windowEvents.includes('main fullScreen true'), 'full screen');
  console.log('in full screen ' + (await dev(window, 'fullScreen')));
  await windows.setWindowFullScreen('main', false);
  await until(() => windowEvents.filter((e) => e.endsWith(' false')).length > 0, 'leaving full screen');
  console.log('out of full screen ' + (await dev(window, 'fullScreen')));
  console.log('window events ' + JSON.stringify(windowEvents));
  const after = JSON.parse(await dev(window, 'winfo'));
  const tree = await dev(window, 'ax');
  console.log('winfo primary ' + ((after.collectionBehavior & 128) !== 0) + ' ax ' + tree.split('\n')[0]);
  __platform.exit(0);
};
AppRegistry.registerRunnable('main', ({ rootTag }) => {
  UIManager.createView(2, 'VeltoWebView', rootTag, {
    url: 'https://a.test/', profile: 'Work', tabId: 't1', pageEvents: ['navigation'],
    style: { left: 10.3, top: 200, right: 0, bottom: 0 },
    onPageEvent: () => {
      if (started) return;
      started = true;
      run().catch((e) => fail('run ' + (e.code || e)));
    },
  });
  UIManager.createView(3, 'RCTView', rootTag, {
    style: { left: 0, top: 0, width: 100, height: 100 },
    onMouseEnter: (e) => enters.push(e.nativeEvent), onMouseLeave: () => {},
  });
  UIManager.setChildren(rootTag, [2, 3]);
});
windows.openWindow('main', { kind: 'browser', title: 'Work window', profile: 'Work' });
)JS";

TEST_F(NativeWindowsProgram, TheProgramsProfileWindowCarriesTheRootScalesItRoutesKeysAndGoesFullScreen) {
  Outcome outcome = runBundle(VELTO_PROGRAM, std::string(velto_tests::kWindowActionsPrelude) + kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("window profile Work root true hosting true\n"));
  // The UI's root fills the engine window's host view; the views the bundle mounted take the hits.
  EXPECT_THAT(out, HasSubstr("root {{0, 0}, {1360, 888}} content NSView {{0, 0}, {1360, 888}}\n"));
  EXPECT_THAT(out, HasSubstr("hit view RCTView < RCTRootContentView < RCTRootView < ZozuvIzirHostView < "));
  EXPECT_THAT(out, HasSubstr("hit page ZozuvIzirPageView < VeltoWebView < VeltoPageTabHost < RCTRootContentView < "));
  // A root point stays where the UI put it; on the screen it lies 1.25 times as far at 1.25.
  EXPECT_THAT(out, HasSubstr("at 1 client 10,20 screen step 20,40\n"));
  EXPECT_THAT(out, HasSubstr("scale 1.25 client 10,20 screen step 25,50\n"));
  // The page lies 10.3 points from the root's left edge and 200 below its top, the rest of the
  // root: its edge on the layout's pixel grid, half a point at 1 (two pixels a point), 0.4 of a
  // point at 1.25, where the root's points shrink with the scale, and the window's least size too.
  EXPECT_THAT(out, HasSubstr("page at 1 {{0, 0}, {1349.5, 688}}\n"));
  EXPECT_THAT(out, HasSubstr("page at 1.25 {{0, 0}, {1077.6, 510.4}}\n"));
  EXPECT_THAT(out, HasSubstr("min size {625, 575}\n"));
  // With the page first responder, the reserved key goes to the menu and its command to the UI;
  // the plain key to the page.
  EXPECT_THAT(out, HasSubstr("responder RenderWidgetHostViewCocoa < "));
  EXPECT_THAT(out, HasSubstr("keys reserved mainMenu "));
  EXPECT_THAT(out, HasSubstr(" plain keyDown "));
  EXPECT_THAT(out, HasSubstr(R"( commands ["newTab"])"));
  EXPECT_THAT(out, HasSubstr(R"(in full screen {"fullScreen":true,)"));
  EXPECT_THAT(out, HasSubstr(R"(out of full screen {"fullScreen":false,)"));
  // Will and did, entering, then will and did, leaving.
  EXPECT_THAT(out, HasSubstr(R"(window events ["main fullScreen true","main fullScreen true",)"
                             R"("main fullScreen false","main fullScreen false"])"));
  EXPECT_THAT(out, HasSubstr("winfo primary true ax AXWindow: Work window\n"));
  EXPECT_THAT(out, Not(HasSubstr("failed")));
}

}  // namespace
