// Switching between two tabs of one window end to end: a bundle run by the program mounts two
// engine page views in two stacked panes of one window, the first shown and the second hidden.
// Asked to reveal the second tab ahead of the switch, the second page paints over the first while
// the UI still shows the first; once the UI switches, the first page paints unseen for the leave
// delay, then stops painting, and the engine hears it is hidden after the hide delay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

using TabReveal = velto_tests::UIBundleTest;

constexpr const char* kBundle = R"(
  const probe = NativeModules.VeltoProbe;
  const tabs = NativeModules.VeltoTabs;
  const PANE_A = 2, PANE_B = 3, VIEW_A = 12, VIEW_B = 13;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const state = (key) => tabs.call('devPaintState', '', JSON.stringify({ tabId: key })).then((t) => JSON.parse(t));
  const wait = (ms) => new Promise((done) => setTimeout(done, ms));
  const text = (s) => ['visible', 'paints', 'pageHidden', 'revealed', 'shown'].map((k) => k + '=' + s[k]).join(' ');
  // Both pages made; the hidden one has painted its first leave delay away.
  const untilReady = async () => {
    for (let n = 0; n < 200; ++n) {
      const a = await state('a'), b = await state('b');
      if (a && b && a.alpha === 1 && a.shown && b.pageHidden) return;
      await wait(25);
    }
    fail('the pages never came');
  };
  const run = async () => {
    await untilReady();
    console.log('before: b ' + text(await state('b')));
    tabs.revealTab('b', 0);
    // The revealed page waits at most 0.25 s for a first frame (none comes here); the switch
    // comes after that, so the first page leaves through its plain leave delay.
    await wait(300);
    console.log('revealed: a ' + text(await state('a')));
    console.log('revealed: b ' + text(await state('b')));
    const start = Date.now();
    UIManager.updateView(VIEW_A, 'VeltoWebView', { visible: false });
    UIManager.updateView(VIEW_B, 'VeltoWebView', { visible: true });
    let switched = false, leaving = false, asleep = -1, unseen = -1;
    while (Date.now() - start < 1500 && (asleep < 0 || unseen < 0)) {
      const a = await state('a');
      const at = Date.now() - start;
      if (!a.visible && !switched) {
        switched = true;
        console.log('switched: a ' + text(a));
      }
      leaving = leaving || a.leaving;
      if (asleep < 0 && a.pageHidden) asleep = at;
      if (unseen < 0 && !a.shown) unseen = at;
      await wait(5);
    }
    console.log('a left the screen through its leave delay: ' + leaving);
    console.log('a stops painting after ' + asleep + ' ms, the engine hears it hidden after ' + unseen + ' ms');
    console.log('switched: b ' + text(await state('b')));
    __platform.exit(0);
  };
  const pane = (tag, rootTag) => UIManager.createView(tag, 'RCTView', rootTag, {
    style: { left: 0, top: 0, right: 0, bottom: 0, backgroundColor: '#ffffff' },
  });
  const page = (tag, rootTag, key, visible) => UIManager.createView(tag, 'VeltoWebView', rootTag, {
    url: 'https://' + key + '.test/',
    profile: '',
    tabId: key,
    visible,
    style: { left: 0, top: 0, right: 0, bottom: 0 },
  });
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    pane(PANE_A, rootTag);
    pane(PANE_B, rootTag);
    page(VIEW_A, rootTag, 'a', true);
    page(VIEW_B, rootTag, 'b', false);
    UIManager.setChildren(PANE_A, [VIEW_A]);
    UIManager.setChildren(PANE_B, [VIEW_B]);
    UIManager.setChildren(rootTag, [PANE_A, PANE_B]);
    run().catch((e) => fail(String(e && (e.code || e.message || e))));
  });
  probe.openWindow('tabs-window').catch((e) => fail('window ' + e.code));
  setTimeout(() => fail('timed out'), 20000);
)";

TEST_F(TabReveal, TheSecondTabIsRevealedAheadOfTheSwitchAndTheFirstSleepsOnSchedule) {
  Outcome outcome = runBundle(kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("before: b visible=false paints=false pageHidden=true revealed=false"));
  // Ahead of the switch the hidden tab's page paints, while the UI still shows the first.
  EXPECT_THAT(outcome.out, HasSubstr("revealed: a visible=true paints=true pageHidden=false revealed=false shown=true"));
  EXPECT_THAT(outcome.out, HasSubstr("revealed: b visible=false paints=true pageHidden=false revealed=true"));
  // The first page keeps painting, unseen, through the leave delay.
  EXPECT_THAT(outcome.out, ::testing::ContainsRegex("switched: a visible=false paints=[a-z]+ pageHidden=false"));
  EXPECT_THAT(outcome.out, HasSubstr("a left the screen through its leave delay: true"));
  EXPECT_THAT(outcome.out, HasSubstr("switched: b visible=true paints=true pageHidden=false revealed=false shown=true"));
  std::smatch times;
  ASSERT_TRUE(std::regex_search(outcome.out, times,
                                std::regex("a stops painting after ([0-9]+) ms, the engine hears it hidden after ([0-9]+) ms")))
      << outcome.out;
  int asleep = std::stoi(times[1]), unseen = std::stoi(times[2]);
  // Timed from before the UI's switch reached the page view, so never early.
  EXPECT_GE(asleep, 100);
  EXPECT_LT(asleep, 1000);
  EXPECT_GE(unseen, 300);
  EXPECT_LT(asleep, unseen);
}

}  // namespace
