// Moving a tab between windows end to end: a bundle run by the program opens a window, mounts an
// engine page view there and gives its page a history of two documents; it then prepares the
// tab's transfer, opens a second window and mounts a view with the same transfer key there. The
// second view shows the same tab (same browser id, same history: it goes back to the first
// document) and the second window's engine window holds it, the first view's slot is emptied and the transfer released, and no tab was closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

using TabTransfer = velto_tests::UIBundleTest;

constexpr const char* kBundle = R"(
  const probe = NativeModules.VeltoProbe;
  const swipes = NativeModules.VeltoSwipeProbe;
  const tabs = NativeModules.VeltoTabs;
  const windows = NativeModules.VeltoWindowsProbe;
  const FIRST = 2, SECOND = 12;
  const roots = [];
  let step = 0, firstId = 0, secondWindow = 0;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const browserId = () => tabs.call('devBrowserId', '', '{"tabId":"t1"}').then((text) => Number(text));
  const phase = () => tabs.call('devPagePhase', '', '{"tabId":"t1"}').then((text) => JSON.parse(text));
  const onFirst = (event) => {
    const { name, data } = event.nativeEvent;
    console.log('first ' + name + ' ' + JSON.stringify(data));
    if (name === 'windowClose') fail('the first view was told its page is gone');
    if (name !== 'navigation') return;
    if (step === 0 && data.url === '') {
      step = 1;
      swipes.commit('t1', 'First').catch((e) => fail('commit ' + e.code));
    } else if (step === 1 && data.url === 'https://a.test/' && !data.isLoading) {
      step = 2;
      UIManager.dispatchViewManagerCommand(FIRST, 'loadUrl', ['https://b.test/', true])
        .then(() => swipes.commit('t1', 'Second'))
        .catch((e) => fail('load ' + e.code));
    } else if (step === 2 && data.url === 'https://b.test/' && !data.isLoading && data.canGoBack) {
      step = 3;
      browserId().then((id) => {
        firstId = id;
        console.log('first browser id ' + id);
        tabs.prepareTransfer('t1');
        return probe.openWindow('second-window');
      }).then((n) => { secondWindow = n; }).catch((e) => fail('move ' + e.code));
    }
  };
  const onSecond = (event) => {
    const { name, data } = event.nativeEvent;
    console.log('second ' + name + ' ' + JSON.stringify(data));
    if (name !== 'navigation') return;
    if (step === 3 && data.url === 'https://b.test/') {
      step = 4;
      console.log('second shows b, back ' + data.canGoBack);
      // The first window's slot goes, and the transfer is over.
      UIManager.setChildren(roots[0], []);
      tabs.releaseTransfer('t1');
      browserId().then((id) => {
        console.log('second browser id ' + id + ', same ' + (id === firstId));
        return windows.tabWindow('t1', secondWindow);
      }).then((held) => {
        console.log('tab ' + held + ' of the second window');
        return new Promise((done) => setTimeout(done, 200));
      }).then(phase).then((p) => {
        console.log('phase after release ' + p);
        return UIManager.dispatchViewManagerCommand(SECOND, 'goBack', []);
      }).catch((e) => fail('after move ' + e.code));
    } else if (step === 4 && data.url === 'https://a.test/') {
      console.log('second went back to ' + data.url + ', forward ' + data.canGoForward);
      __platform.exit(0);
    }
  };
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    roots.push(rootTag);
    const first = roots.length === 1;
    UIManager.createView(first ? FIRST : SECOND, 'VeltoWebView', rootTag, {
      url: first ? 'https://a.test/' : 'https://b.test/',
      profile: '',
      tabId: 't1',
      pageEvents: ['navigation', 'windowClose'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent: first ? onFirst : onSecond,
    });
    UIManager.setChildren(rootTag, [first ? FIRST : SECOND]);
  });
  probe.openWindow('first-window').catch((e) => fail('window ' + e.code));
  setTimeout(() => fail('timed out at step ' + step), 20000);
)";

TEST_F(TabTransfer, ABundleMovesATabToAnotherWindowByItsTransferKey) {
  Outcome outcome = runBundle(kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("second shows b, back true\n"));
  EXPECT_THAT(outcome.out, ::testing::MatchesRegex("(.|\n)*second browser id [1-9][0-9]*, same true\n(.|\n)*"));
  EXPECT_THAT(outcome.out, HasSubstr("tab in window of the second window\n")) << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("phase after release attached\n")) << "the released transfer closed nothing";
  EXPECT_THAT(outcome.out, HasSubstr("second went back to https://a.test/, forward true\n"));
  // The second view never made a page of its own.
  EXPECT_THAT(outcome.out, Not(HasSubstr("second navigation {\"url\":\"\"")));
}

}  // namespace
