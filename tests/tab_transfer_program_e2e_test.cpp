// Moving a tab between windows in the program as a user runs it: a bundle run by the browser
// program itself (no probe module) opens a browser window with VeltoAppWindows, mounts an engine
// page view there and loads a second document in it (the pages commit their loads themselves).
// It prepares the tab's transfer, opens a second browser window and mounts a view with the same
// transfer key there. The second view shows the same tab (same browser id, same history: it goes
// back to the first document), the tab is in the second window, the first window's slot is
// emptied and the transfer released, and no tab was closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

using TabTransferProgram = velto_tests::BundleTest;

constexpr const char* kBundle = R"JS(
  const tabs = NativeModules.VeltoTabs;
  const windows = NativeModules.VeltoAppWindows;
  const FIRST = 2, SECOND = 12;
  const roots = [];
  let step = 0, firstId = 0;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const ask = (name) => tabs.call(name, '', '{"tabId":"t1"}');
  const listed = async () => JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
  const titleOf = async (window) => JSON.parse(JSON.parse(await NativeModules.VeltoWindows.call(
      'dev', '', JSON.stringify({ action: 'winfo', window })))).accessibilityTitle;
  const onFirst = (event) => {
    const { name, data } = event.nativeEvent;
    console.log('first ' + name + ' ' + JSON.stringify(data));
    if (name === 'windowClose') fail('the first view was told its page is gone');
    if (name !== 'navigation') return;
    if (step === 0 && data.url === 'https://a.test/' && !data.isLoading) {
      step = 1;
      UIManager.dispatchViewManagerCommand(FIRST, 'loadUrl', ['https://b.test/', true])
        .catch((e) => fail('load ' + e.code));
    } else if (step === 1 && data.url === 'https://b.test/' && !data.isLoading && data.canGoBack) {
      step = 2;
      ask('devBrowserId').then((id) => {
        firstId = Number(id);
        console.log('first browser id ' + firstId);
        tabs.prepareTransfer('t1');
        return windows.openWindow('second', { kind: 'browser', title: 'Second window' });
      }).catch((e) => fail('move ' + e.code));
    }
  };
  const onSecond = (event) => {
    const { name, data } = event.nativeEvent;
    console.log('second ' + name + ' ' + JSON.stringify(data));
    if (name !== 'navigation') return;
    if (step === 2 && data.url === 'https://b.test/') {
      step = 3;
      console.log('second shows b, back ' + data.canGoBack);
      // The first window's slot goes, and the transfer is over.
      UIManager.setChildren(roots[0], []);
      tabs.releaseTransfer('t1');
      ask('devBrowserId').then((id) => {
        console.log('second browser id ' + id + ', same ' + (Number(id) === firstId));
        return ask('devWindowNumber');
      }).then((number) => titleOf(Number(number))).then((title) => {
        console.log('tab shown in ' + title);
        return new Promise((done) => setTimeout(done, 200));
      }).then(() => ask('devPagePhase')).then((p) => {
        console.log('phase after release ' + JSON.parse(p));
        return UIManager.dispatchViewManagerCommand(SECOND, 'goBack', []);
      }).catch((e) => fail('after move ' + e.code));
    } else if (step === 3 && data.url === 'https://a.test/' && !data.isLoading) {
      console.log('second went back to ' + data.url + ', forward ' + data.canGoForward);
      listed().then((list) => {
        console.log('windows ' + list.length);
        __platform.exit(0);
      });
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
  windows.openWindow('first', { kind: 'browser', title: 'First window' }).catch((e) => fail('window ' + e.code));
  setTimeout(() => fail('timed out at step ' + step), 20000);
)JS";

TEST_F(TabTransferProgram, ABundleMovesATabToAnotherWindowByItsTransferKey) {
  Outcome outcome = runBundle(VELTO_PROGRAM, kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("second shows b, back true\n"));
  EXPECT_THAT(out, ::testing::MatchesRegex("(.|\n)*second browser id [1-9][0-9]*, same true\n(.|\n)*"));
  EXPECT_THAT(out, HasSubstr("tab shown in Second window\n")) << out;
  EXPECT_THAT(out, HasSubstr("phase after release attached\n")) << "the released transfer closed nothing";
  EXPECT_THAT(out, HasSubstr("second went back to https://a.test/, forward true\n"));
  EXPECT_THAT(out, HasSubstr("windows 2\n"));
  // The second view never made a page of its own.
  EXPECT_THAT(out, Not(HasSubstr("second navigation {\"url\":\"\"")));
}

}  // namespace
