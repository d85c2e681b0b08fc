// Picture-in-picture end to end: a bundle run by the program (with the test-only modules of
// ui_probe.cpp) plays a page's video into picture-in-picture, reads its resize edges, framing and
// layers, throws the window into a screen corner, drags it past the right edge where it stashes,
// clicks its handle, pinch-zooms it, skips by clicks on its sides, swipes it into another corner
// and takes it back to its tab with the engine's own button. Each step
// waits for the page event that reports the one before, and the window's place is read back
// through the developer listing; the gesture log comes with the engine information.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

using PictureInPictureE2E = velto_tests::UIBundleTest;

constexpr const char* kBundle = R"(
  const probe = NativeModules.VeltoProbe;
  const page = NativeModules.VeltoPageProbe;
  const call = (module, name, args) => NativeModules[module].call(name, '', JSON.stringify(args))
    .then((r) => { try { return typeof r === 'string' ? JSON.parse(r) : r; } catch (e) { return r; } });
  const act = (action) => call('VeltoTabs', 'devPictureInPictureAction', { action });
  const later = (ms) => new Promise((done) => setTimeout(done, ms));
  const PAGE = 2;
  let started = false, waiting = null;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  // Resolves with the next page event of that name (and a payload field that matches).
  const next = (name, test) => new Promise((done) => { waiting = { name, test: test || (() => true), done }; });
  const frame = async () => {
    const windows = await call('VeltoTabs', 'devPictureInPicture', {});
    const pip = windows.find((w) => w.styled);
    return pip ? pip.frame + ' stashed ' + pip.stashed : 'none';
  };
  const run = async () => {
    await NativeModules.VeltoSwipeProbe.commit('t1', 'Watch');
    const opened = next('pictureInPicture', (d) => 'fullScreenSpaces' in d);
    console.log('play ' + await page.playIntoPictureInPicture('t1'));
    const entered = await opened;
    console.log('entered leftTab ' + entered.leftTab + ' joins ' + entered.fullScreenSpaces);
    const listed = (await call('VeltoTabs', 'devPictureInPicture', {})).find((w) => w.styled);
    console.log('window ' + listed.frame + ' level ' + listed.level + ' rounded ' + listed.rounded +
                ' host ' + listed.host + ' menu ' + await act('menu'));
    // Its edges resize it, under the resize cursor, and it is framed and layered as the
    // controller made it.
    const probed = JSON.parse(await act('resizeCursor'));
    const right = probed.edges.find((e) => e.edge === 'right').points;
    console.log('resize ' + probed.size + ' resizes ' + probed.resizes + ' right at ' +
                right.filter((p) => p.cursor === 'right').map((p) => p.in).join(',') + ' switch ' +
                await act('resizeCursor:off') + ' ' + JSON.parse(await act('resizeCursor')).enabled);
    await act('resizeCursor:on');
    const framing = JSON.parse(await act('framing'));
    console.log('framing ' + framing.window + ' overlay ' + framing.overlay + ' radius ' + framing.radius +
                ' masks ' + framing.contentMasks + ' rim ' + framing.rimWidth);
    const layers = (await act('layers')).split('\n');
    console.log('layers ' + layers[0].split(' ').slice(0, 4).join(' ') + ' overlay ' +
                layers.some((l) => /^ *V VeltoPiPOverlay /.test(l)) + ' handle ' +
                layers.some((l) => /^ *V VeltoPiPHandle /.test(l)));
    // Thrown up and to the left: the spring takes it to the top-left corner spot.
    let released = next('pictureInPictureReleased');
    console.log('drag ' + await act('drag:-300,150,3,20'));
    console.log('released ' + (await released).outcome);
    await later(2500);
    console.log('thrown ' + await frame() + ' ' + JSON.parse(await act('throw')).lastThrow.corner);
    // Slowly past the right edge: tucked there with its strip showing.
    released = next('pictureInPictureReleased');
    await act('drag:3000,0,30,8,200');
    console.log('released ' + (await released).outcome);
    await later(1000);
    console.log('stashed ' + await frame());
    // A click on the strip brings it out.
    const unstashed = next('pictureInPictureUnstashed');
    await act('mouse:down:10,90');
    await act('mouse:up:10,90');
    await unstashed;
    await later(2500);
    console.log('unstashed ' + await frame());
    const aimed = JSON.parse(await act('magnify:160,90,1.5,3,none'));
    console.log('pinch aimed at ' + (aimed.under === aimed.pip ? 'the window' : JSON.stringify(aimed)));
    await later(1000);
    console.log('pinched ' + await frame() + ' ' + JSON.parse(await act('lastPinch')).events);
    // A click on the left part skips back, on the right part forward.
    let skipped = next('pictureInPictureSkip');
    await act('mouse:down:20,90');
    await act('mouse:up:20,90');
    console.log('skip ' + (await skipped).seconds);
    skipped = next('pictureInPictureSkip');
    await act('mouse:down:460,90');
    await act('mouse:up:460,90');
    console.log('skip ' + (await skipped).seconds + ' ' + JSON.parse(await act('skip')).count);
    // A quick two-finger swipe to the left throws it into the top-left corner.
    released = next('pictureInPictureReleased');
    await act('swipe:-200,0,10');
    console.log('swiped ' + (await released).outcome);
    await later(2500);
    console.log('swiped to ' + await frame());
    // The engine's own back button takes the video back to its tab.
    const back = next('pictureInPicture', (d) => d.active === false);
    console.log('button test ' + await act('backToTab'));
    const closed = await back;
    console.log('closed by ' + closed.closedBy + ', left ' + await frame());
    const info = await call('VeltoEngine', 'info', {});
    console.log('gestures\n' + info.pictureInPictureGestures + '\nend of gestures');
    await later(1200);
    __platform.exit(0);
  };
  const onPageEvent = (event) => {
    const { name, data } = event.nativeEvent;
    if (name === 'activateRequest') console.log('activate ' + data.reason);
    if (waiting && waiting.name === name && waiting.test(data)) {
      const w = waiting;
      waiting = null;
      w.done(data);
    }
    if (name === 'navigation' && !started) {
      started = true;
      run().catch((e) => fail(String(e && (e.message || e.code) || e)));
    }
  };
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(PAGE, 'VeltoWebView', rootTag, {
      url: 'https://video.test/watch', profile: '', tabId: 't1',
      pageEvents: ['navigation', 'pictureInPicture', 'pictureInPictureReleased', 'pictureInPictureUnstashed',
                   'pictureInPictureSkip', 'pictureInPictureDragged', 'activateRequest'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent,
    });
    UIManager.setChildren(rootTag, [PAGE]);
  });
  probe.openWindow('pip-window');
  setTimeout(() => fail('timed out'), 40000);
)";

TEST_F(PictureInPictureE2E, AVideoIsThrownStashedZoomedSkippedAndTakenBackToItsTab) {
  Outcome outcome = runBundle(kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("play true\n"));
  EXPECT_THAT(out, HasSubstr("entered leftTab false joins true\n"));
  // The engine's window on the one 1440×900 screen (875 points below the menu bar), bottom
  // right, kept on top and rounded.
  EXPECT_THAT(out, HasSubstr("window {{1104, 16}, {320, 180}} level 3 rounded true host video.test menu "
                             "Back to Tab||Keep Window on Top\n"));
  // The right edge resizes from 3 points out to 2 in; the switch turns the cursor off.
  EXPECT_THAT(out, HasSubstr("resize {320, 180} resizes true right at -3,-1,0,1,2 switch started false\n")) << out;
  EXPECT_THAT(out, HasSubstr("framing {320, 180} overlay {{0, 0}, {320, 180}} radius 6 masks true rim 1\n")) << out;
  EXPECT_THAT(out, HasSubstr("layers window NativeWidgetMacFramelessNSWindow frame {{1104, overlay true handle true\n")) << out;
  EXPECT_THAT(out, HasSubstr("released corner\n"));
  // Corner spots sit 10 points in from the visible frame: the top one at 875 - 10 - 180.
  EXPECT_THAT(out, HasSubstr("thrown {{10, 685}, {320, 180}} stashed 0 topLeft\n")) << out;
  EXPECT_THAT(out, HasSubstr("released tuck\n"));
  EXPECT_THAT(out, HasSubstr("stashed {{1412, 685}, {320, 180}} stashed 1\n")) << out;
  EXPECT_THAT(out, HasSubstr("unstashed {{1104, 685}, {320, 180}} stashed 0\n")) << out;
  EXPECT_THAT(out, HasSubstr("pinch aimed at the window\n"));
  // Grown 1.5 times about its middle, then kept 16 in from the right and 10 below the top.
  EXPECT_THAT(out, HasSubstr("pinched {{944, 595}, {480, 270}} stashed 0 5\n")) << out;
  EXPECT_THAT(out, HasSubstr("skip -10\n"));
  EXPECT_THAT(out, HasSubstr("skip 10 2\n"));
  EXPECT_THAT(out, HasSubstr("swiped corner\n"));
  EXPECT_THAT(out, HasSubstr("swiped to {{10, 595}, {480, 270}} stashed 0\n")) << out;
  EXPECT_THAT(out, HasSubstr("button test started\n"));
  EXPECT_THAT(out, HasSubstr("activate pictureInPictureBackToTab\n"));
  EXPECT_THAT(out, HasSubstr("closed by backToTab, left none\n"));
  // The gesture log has a line for each step.
  size_t from = out.find("gestures\n"), to = out.find("end of gestures");
  ASSERT_NE(from, std::string::npos);
  std::string log = out.substr(from, to - from);
  for (const char* line : {"pip opened kind=video", "video window=", "-> grab", "release window=", "pinch began",
                           "swipe began", "swipe settled", "outcome=corner how=lastEvent",
                           "pinch ended", "skip=-10", "skip=+10", "handle=1", "passed: Chrome control",
                           "pip closed kind=video by=backToTab"})
    EXPECT_THAT(log, HasSubstr(line)) << line;
  // The button test's report in the data folder.
  std::string report = velto_tests::readFile(scratch_ / "data" / "pip-button-selftest.json");
  EXPECT_THAT(report, HasSubstr("\"closed\":true"));
  EXPECT_THAT(report, HasSubstr("\"button\":\"backToTab\""));
}

}  // namespace
