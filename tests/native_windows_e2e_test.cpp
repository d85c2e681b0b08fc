// Native windows end to end: a bundle run by the program opens a browser window for a profile,
// which carries the UI's root view; it mounts an engine page view there, sets the interface scale
// and reads converted coordinates back, and the UI's layout snaps to the new pixel grid; the page
// opens a popup, which lands in a window of its own with its origin strip and the opener's
// profile; a reserved key reaches the UI's menu command and not the page while a plain key goes
// to the page; and the page's full screen enters and leaves with the window's full-screen and
// sight notifications in order, which the full-screen probe, a test action, watches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

using NativeWindows = velto_tests::UIBundleTest;

constexpr const char* kBundle = R"(
  const W = NativeModules.VeltoWindowsProbe;
  const app = NativeModules.VeltoApp;
  const VIEW = 2;
  let windowNumber = 0, step = 0, fullScreenOn = null;
  const commands = [];
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (test, what) => {
    for (let i = 0; i < 200; ++i) {
      if (test()) return;
      await pause(25);
    }
    fail('waited for ' + what);
  };
  new NativeEventEmitter(W).addListener('onCommand', (event) => commands.push(event.command));
  const run = async () => {
    const root = await W.rootOf(windowNumber);
    console.log('root ' + JSON.stringify(root));
    const scale = await app.setInterfaceScale(1.25);
    const converted = await W.convert(windowNumber, 10, 20);
    console.log('scale ' + scale + ' converted ' + JSON.stringify(converted));
    // The layout snaps to the new pixel grid once the scale's change reached it.
    let grid = {};
    for (let i = 0; i < 100 && !(grid.wanted > 0 && grid.grid === grid.wanted); ++i) {
      grid = await W.pixelGrid();
      if (grid.grid !== grid.wanted) await pause(25);
    }
    console.log('pixel grid follows ' + (grid.wanted > 0 && grid.grid === grid.wanted));

    // The page view put its tab into its window's engine window itself.
    const held = await W.tabWindow('t1', windowNumber);
    console.log('tab ' + held);
    const opened = await W.openPopup('t1', 'https://pay.test:8443/checkout');
    if (opened !== 'opened') fail('popup ' + opened);
    let popups = [];
    for (let i = 0; i < 200 && !(popups.length > 0 && popups[0].visible); ++i) {
      await pause(25);
      popups = await W.popups();
    }
    await W.commitPopups();
    popups = await W.popups();
    if (popups.length === 0) fail('no popup window');
    const p = popups[0];
    console.log('popup origin ' + p.origin + ' strip ' + p.stripHeight + ' profile ' + p.profile +
                ' window profile ' + p.windowProfile + ' own window ' + (p.window !== windowNumber && p.window !== 0));

    const reserved = await W.pressKey(windowNumber, 't', true);
    const plain = await W.pressKey(windowNumber, 'a', false);
    await until(() => commands.length > 0, 'the menu command');
    console.log('keys reserved ' + reserved + ' plain ' + plain + ' commands ' + JSON.stringify(commands));

    await W.watchSight(windowNumber);
    const probing = await W.dev(windowNumber, 'fullScreenProbe:4000');
    await W.fullScreen('t1', true);
    await until(() => fullScreenOn === true, 'the page entering full screen');
    // The window follows once the page drew at its new size (the draw wait gives it 0.4 s).
    const sight = [];
    const sightUntil = async (name) => {
      for (let i = 0; i < 200 && !sight.includes(name); i++) {
        sight.push(...await W.sightLog());
        if (!sight.includes(name)) await pause(50);
      }
    };
    await sightUntil('NSWindowDidEnterFullScreenNotification');
    await W.occlude(windowNumber, true);
    await W.occlude(windowNumber, false);
    await W.fullScreen('t1', false);
    await until(() => fullScreenOn === false, 'the page leaving full screen');
    await sightUntil('NSWindowDidExitFullScreenNotification');
    sight.push(...await W.sightLog());
    console.log('sight ' + JSON.stringify(sight));

    // What the full-screen probe saw meanwhile: the content at two sizes, the page in every frame.
    const frames = JSON.parse(await W.dev(windowNumber, 'fullScreenProbe'));
    const sizes = new Set(frames.map((f) => f.size.join('x')));
    console.log('probe ' + probing + ' frames ' + (frames.length > 5) + ' sizes ' + (sizes.size >= 2) +
                ' page ' + frames.every((f) => Array.isArray(f.page) && f.grid.length === 48));
    const info = JSON.parse(await W.dev(windowNumber, 'winfo'));
    const tree = await W.dev(windowNumber, 'ax');
    console.log('winfo primary ' + ((info.collectionBehavior & 128) !== 0) + ' ax ' + tree.split('\n')[0]);
    __platform.exit(0);
  };
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(VIEW, 'VeltoWebView', rootTag, {
      url: 'https://a.test/',
      profile: 'Work',
      tabId: 't1',
      pageEvents: ['navigation', 'fullscreen'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent: (event) => {
        const { name, data } = event.nativeEvent;
        if (name === 'fullscreen') {
          fullScreenOn = data.fullscreen;
          console.log('page fullscreen ' + data.fullscreen);
        }
        if (name === 'navigation' && step === 0) {
          step = 1;
          run().catch((e) => fail('run ' + (e.code || e)));
        }
      },
    });
    UIManager.setChildren(rootTag, [VIEW]);
  });
  W.openProfileWindow('w1', 'Work').then((n) => {
    windowNumber = n;
    if (!n) fail('no window');
  }).catch((e) => fail('window ' + e.code));
  setTimeout(() => fail('timed out at step ' + step), 20000);
)";

TEST_F(NativeWindows, ABundleDrivesAProfileWindowItsPopupKeysAndFullScreen) {
  Outcome outcome = runBundle(kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr(R"("windowId":"w1","inHost":true,"fills":true})"))
      << outcome.out;
  // At 1.25 a root point lies 1.25 times as far from the window's top-left corner, and converts back.
  EXPECT_THAT(outcome.out, HasSubstr(R"(scale 1.25 converted {"scale":1.25,"x":12.5,"fromTop":25,"back":[10,20]})"))
      << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("pixel grid follows true\n")) << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("tab in window\n")) << outcome.out;
  EXPECT_THAT(outcome.out,
              HasSubstr("popup origin pay.test:8443 strip 28 profile Work window profile Work own window true\n"))
      << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr(R"(keys reserved kept plain page commands ["newTab"])")) << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("page fullscreen true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("page fullscreen false\n"));
  EXPECT_THAT(outcome.out,
              HasSubstr(R"(sight ["NSWindowWillEnterFullScreenNotification","NSWindowDidEnterFullScreenNotification",)"
                        R"("unseen","seen","NSWindowWillExitFullScreenNotification","NSWindowDidExitFullScreenNotification"])"))
      << outcome.out;
  // The test actions reach the window through the window host.
  EXPECT_THAT(outcome.out, HasSubstr("probe started frames true sizes true page true\n")) << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("winfo primary true ax AXWindow")) << outcome.out;
}

}  // namespace
