// The engine page view end to end: a bundle run by the program (with the test-only modules of
// ui_probe.cpp) opens a browser window, mounts the VeltoWebView module's view there by name with
// its props, and the view makes its tab in the personal profile and loads the address it was
// given. The bundle hears "onPageEvent" with the navigation report ahead of any other event of
// the page, and a simulated back swipe over a swipe area, handled as the UI does (the page view's
// "goBack"), takes the tab back in its history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

using PageViewMount = velto_tests::UIBundleTest;

// The bundle logs "page <name> <data>" for every page event and "swipe <phase>" for the swipe
// area's input; each step starts once the report before it has arrived.
constexpr const char* kBundle = R"(
  const probe = NativeModules.VeltoProbe;
  const swipes = NativeModules.VeltoSwipeProbe;
  const PAGE = 2, AREA = 3;
  let windowNumber = 0, step = 0;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const onPageEvent = (event) => {
    const { name, data } = event.nativeEvent;
    console.log('page ' + name + ' ' + JSON.stringify(data));
    if (name !== 'navigation') return;
    if (step === 0 && data.url === '') {
      step = 1;
      swipes.commit('t1', 'First').catch((e) => fail('commit ' + e.code));
    } else if (step === 1 && data.url === 'https://a.test/' && !data.isLoading) {
      step = 2;
      UIManager.dispatchViewManagerCommand(PAGE, 'loadUrl', ['https://b.test/', true])
        .then(() => swipes.commit('t1', 'Second'))
        .catch((e) => fail('load ' + e.code));
    } else if (step === 2 && data.url === 'https://b.test/' && !data.isLoading) {
      step = 3;
      UIManager.updateView(AREA, 'VeltoSwipeProbe', { canSwipeBack: data.canGoBack });
      UIManager.measure(AREA, () => {
        swipes.swipe(windowNumber, 't1').then((where) => console.log('swipe target ' + where.target))
          .catch((e) => fail('swipe ' + e.code));
      });
    } else if (step === 3 && data.url === 'https://a.test/') {
      console.log('back at ' + data.url + ', forward ' + data.canGoForward);
      __platform.exit(0);
    }
  };
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    console.log('known view: ' + UIManager.hasViewManagerConfig('VeltoWebView'));
    UIManager.createView(PAGE, 'VeltoWebView', rootTag, {
      url: 'https://a.test/',
      profile: '',
      tabId: 't1',
      pageEvents: ['navigation'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent,
    });
    UIManager.createView(AREA, 'VeltoSwipeProbe', rootTag, {
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onSwipe: (event) => {
        const e = event.nativeEvent;
        console.log('swipe ' + e.phase);
        if (e.phase === 'ended' && e.direction === 'back' && e.distance >= 60)
          UIManager.dispatchViewManagerCommand(PAGE, 'goBack', []).catch((x) => fail('back ' + x.code));
      },
    });
    UIManager.setChildren(rootTag, [PAGE, AREA]);
  });
  probe.openWindow('page-window').then((number) => { windowNumber = number; });
  setTimeout(() => fail('timed out at step ' + step), 20000);
)";

TEST_F(PageViewMount, ABundleMountsAnEnginePageViewHearsItsPageAndSwipesBack) {
  Outcome outcome = runBundle(kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("known view: true\n"));
  // The view made its tab and started loading the address it was given, before any commit.
  EXPECT_THAT(outcome.out, ::testing::MatchesRegex("(.|\n)*page navigation \\{\"url\":\"\",\"title\":\"\",[^\n]*"
                                                   "\"isLoading\":true,(.|\n)*"));
  // A report carries the committed address with the page's title.
  EXPECT_THAT(outcome.out, HasSubstr("page navigation {\"url\":\"https://a.test/\",\"title\":\"First\","));
  EXPECT_THAT(outcome.out, HasSubstr("swipe ended\n"));
  EXPECT_THAT(outcome.out, HasSubstr("back at https://a.test/, forward true\n"));
}

}  // namespace
