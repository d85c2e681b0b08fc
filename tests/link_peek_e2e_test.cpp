// The link peek end to end: a bundle run by the program (a background test instance that keeps
// the strict click gate) mounts an engine page view, and a page's "peek" with no click behind it
// opens nothing. After a real option-click (the test hook posts the mouse-up through the
// application) the same message opens a peek; the bundle shows it in a peek stage, hears it grow,
// pinches it a little, closes it, and pinches a second click's peek open into a tab.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

// The bundle is a small state machine driven by `step`: 0 waits for the blank first navigation and
// commits the tab, 1 waits for a.test to finish loading, 2 sends the scripted peek with no click,
// 3 and 4 handle the first clicked peek (pinch 0.1, then close), and 5 and 6 handle the second
// (pinch 0.4). `generation` counts the peeks shown and is passed to `begin` and `close`, so state
// and done events are matched to their peek. Both the 20-second timer and `fail` exit with 4; only
// the second peek's `onDone` exits with 0.
constexpr const char* kBundle = R"(
  const probe = NativeModules.VeltoProbe;
  const swipes = NativeModules.VeltoSwipeProbe;
  const page = NativeModules.VeltoPageProbe;
  const call = (module, name, args) => NativeModules[module].call(name, '', JSON.stringify(args));
  const PAGE = 2, STAGE = 3, SCRIM = 4, CHROME = 5, PEEKED = 6;
  let windowNumber = 0, rootTag = 0, step = 0, generation = 0, mounted = false;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const box = (x, y, width, height) => ({ x, y, width, height });
  const later = (ms) => new Promise((done) => setTimeout(done, ms));
  const clickAndPeek = async (url) => {
    const posted = await call('VeltoTabs', 'devPostPeekMouseUp', { keys: '\u2325', tabId: 't1' });
    console.log('click posted ' + posted);
    await later(50);
    await page.pageMessage('t1', 'peek', JSON.stringify({ url, key: 'alt', x: 200, y: 120 }));
  };
  const pinch = async (total) => {
    await page.pinch(windowNumber, 400, 300, 0, 'began');
    await page.pinch(windowNumber, 400, 300, total, 'changed');
    await later(50);
    await page.pinch(windowNumber, 400, 300, 0, 'ended');
  };
  const showPeek = (data) => {
    generation += 1;
    const geometry = {
      width: 800, height: 600, page: box(0, 0, 800, 600), rest: box(120, 100, 560, 420),
      card: box(100, 60, 600, 480),
      source: box(data.point.x - 20, data.point.y - 8, 40, 16),
    };
    if (!mounted) {
      mounted = true;
      UIManager.createView(STAGE, 'VeltoPeekStage', rootTag, {
        style: { left: 0, top: 0, width: 800, height: 600 }, geometry,
        onPeekState: (e) => onState(e.nativeEvent),
        onPeekDone: (e) => onDone(e.nativeEvent),
        onPeekPinch: (e) => console.log('pinch ' + e.nativeEvent.generation + ' ' + e.nativeEvent.outcome),
      });
      UIManager.createView(SCRIM, 'RCTView', rootTag, {});
      UIManager.createView(CHROME, 'RCTView', rootTag, {});
      UIManager.createView(PEEKED, 'VeltoWebView', rootTag, {
        url: data.url, profile: '', tabId: 'p1', style: { left: 0, top: 0, right: 0, bottom: 0 },
      });
      UIManager.setChildren(STAGE, [SCRIM, CHROME, PEEKED]);
      UIManager.setChildren(rootTag, [PAGE, STAGE]);
    } else {
      UIManager.updateView(STAGE, 'VeltoPeekStage', { geometry });
    }
    UIManager.dispatchViewManagerCommand(STAGE, 'begin', [generation, true])
      .then((ok) => console.log('begun ' + generation + ' ' + ok)).catch((e) => fail('begin ' + e.code));
  };
  const seen = {};
  const onState = (s) => {
    const key = s.generation + ' ' + s.phase;
    if (seen[key]) return;
    seen[key] = true;
    console.log('state ' + key + ' ' + s.entrance + (s.fallback ? ' ' + s.fallback : ''));
    if (s.phase !== 'open') return;
    if (s.generation === 1 && step === 3) {
      step = 4;
      pinch(0.1).then(() => later(600)).then(() =>
        UIManager.dispatchViewManagerCommand(STAGE, 'close', [1]))
        .then((ok) => console.log('close accepted ' + ok)).catch((e) => fail('close ' + e.code));
    } else if (s.generation === 2 && step === 5) {
      step = 6;
      pinch(0.4).catch((e) => fail('pinch ' + e.code));
    }
  };
  const onDone = (d) => {
    console.log('done ' + d.generation + ' ' + d.outcome);
    if (d.generation === 1) {
      step = 5;
      clickAndPeek('https://b.test/second').catch((e) => fail('second ' + e.code));
    } else {
      __platform.exit(0);
    }
  };
  const onPageEvent = (event) => {
    const { name, data } = event.nativeEvent;
    if (name === 'openWindow') {
      console.log('opened ' + data.disposition + ' ' + data.url);
      if (data.url === 'https://b.test/scripted') fail('a script-made click opened something');
      if (data.disposition === 'peek') showPeek(data);
      return;
    }
    if (name !== 'navigation') return;
    if (step === 0 && data.url === '') {
      step = 1;
      swipes.commit('t1', 'First').catch((e) => fail('commit ' + e.code));
    } else if (step === 1 && data.url === 'https://a.test/' && !data.isLoading) {
      step = 2;
      (async () => {
        await call('VeltoWebView', 'setPeekModifier', { modifier: 'alt' });
        await page.pageMessage('t1', 'peek', JSON.stringify({ url: 'https://b.test/scripted', key: 'alt' }));
        await later(300);
        step = 3;
        await clickAndPeek('https://b.test/first');
      })().catch((e) => fail('first ' + e.code));
    }
  };
  AppRegistry.registerRunnable('main', ({ rootTag: tag }) => {
    rootTag = tag;
    UIManager.createView(PAGE, 'VeltoWebView', rootTag, {
      url: 'https://a.test/', profile: '', tabId: 't1', pageEvents: ['navigation', 'openWindow'],
      style: { left: 0, top: 0, right: 0, bottom: 0 }, onPageEvent,
    });
    UIManager.setChildren(rootTag, [PAGE]);
  });
  probe.openWindow('peek-window').then((number) => { windowNumber = number; });
  setTimeout(() => fail('timed out at step ' + step), 20000);
)";

// Every expectation reads the probe's stdout or the program's peek log. Both are written in the
// order the bundle's steps run, so a missing line shows where the run stopped.
TEST(LinkPeekE2E, AnOptionClickOpensAPeekThatClosesAndASecondBecomesATabButAScriptsClickOpensNothing) {
  std::filesystem::path scratch = velto_tests::MakeProgramScratch("velto-peek");
  ASSERT_FALSE(scratch.empty());
  std::ofstream(scratch / "bundle.js") << kBundle;
  // `peekStrict=1` keeps the click gate on in this background instance. Without it the scripted
  // peek would not be refused, and the bundle's own check would fail the run.
  Outcome outcome = velto_tests::runProgram(
      VELTO_UI_PROBE, {}, velto_tests::BackgroundInstanceEnv(scratch, {{"VELTO_TEST", "peekStrict=1"}}), scratch);
  // The peek log has to be read before the scratch folder is removed on the next line. The folder
  // is deleted before any assertion, so a failing assertion still leaves nothing behind.
  std::string log = velto_tests::readFile(scratch / "data" / "peek.log");
  std::filesystem::remove_all(scratch);
  // Status 0 means the bundle reached its second `onDone`. A status of 4 comes from `fail` or the
  // timeout, and stdout then holds the "failed:" reason.
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The scripted peek never became an `openWindow` event: the bundle prints every opened URL, and
  // this URL is absent from stdout.
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("b.test/scripted")));
  // The peek log still records the refused request, with its URL and the reason the gate gave.
  EXPECT_THAT(log, HasSubstr(R"("url":"https://b.test/scripted")"));
  EXPECT_THAT(log, HasSubstr(R"("refused":"no left mouse-up yet")"));
  // `devPostPeekMouseUp` returned true, so the mouse-up went through the application before the
  // second peek message was sent 50 ms later.
  EXPECT_THAT(outcome.out, HasSubstr("click posted true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("opened peek https://b.test/first\n"));
  EXPECT_THAT(outcome.out, HasSubstr("begun 1 true\n"));
  // A state line reads generation, phase, entrance and then the optional fallback. So the first
  // peek entered with the affine entrance, and the fallback reported was "switch".
  EXPECT_THAT(outcome.out, HasSubstr("state 1 entering affine switch\n")) << "meshes not allowed: the affine entrance";
  EXPECT_THAT(outcome.out, HasSubstr("state 1 open"));
  // A pinch of 0.1 gives the outcome "stay". The peek stays open until the bundle's `close`
  // command, 600 ms later, ends it as "closed".
  EXPECT_THAT(outcome.out, HasSubstr("pinch 1 stay\n"));
  EXPECT_THAT(outcome.out, HasSubstr("close accepted true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("done 1 closed\n"));
  EXPECT_THAT(outcome.out, HasSubstr("opened peek https://b.test/second\n"));
  // A pinch of 0.4 on the second peek gives the outcome "open", and the peek then finishes as
  // "promoted" into a tab, the `onDone` that exits with 0.
  EXPECT_THAT(outcome.out, HasSubstr("pinch 2 open\n"));
  EXPECT_THAT(outcome.out, HasSubstr("done 2 promoted\n"));
}

}  // namespace
