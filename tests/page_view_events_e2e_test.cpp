// The engine page view's page events end to end: a bundle run by the program mounts the
// VeltoWebView module's view in a browser window, the page the engine stand-in drives commits,
// changes its title and reports find matches for the bundle's "find", and the bundle hears each
// as one "onPageEvent", in order: the navigation reports of the load, the report with the new
// title, the find result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

using PageViewEvents = velto_tests::UIBundleTest;

// Each step starts once the event before it arrived; the bundle logs every page event as
// "page <name> <data>" and leaves 300 ms after the find result, so that a repeated event would
// still be heard.
constexpr const char* kBundle = R"(
  const swipes = NativeModules.VeltoSwipeProbe;
  const pages = NativeModules.VeltoPageProbe;
  const PAGE = 2;
  let step = 0;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const onPageEvent = (event) => {
    const { name, data } = event.nativeEvent;
    console.log('page ' + name + ' ' + JSON.stringify(data));
    if (step === 0 && name === 'navigation' && data.url === '') {
      step = 1;
      swipes.commit('t1', 'First').catch((e) => fail('commit ' + e.code));
    } else if (step === 1 && name === 'navigation' && data.url === 'https://a.test/' && !data.isLoading) {
      step = 2;
      pages.setTitle('t1', 'Renamed').catch((e) => fail('title ' + e.code));
    } else if (step === 2 && name === 'navigation' && data.title === 'Renamed') {
      step = 3;
      UIManager.dispatchViewManagerCommand(PAGE, 'find', ['needle', true, false])
        .then(() => pages.findResults('t1', 4, 2))
        .catch((e) => fail('find ' + e.code));
    } else if (step === 3 && name === 'find') {
      step = 4;
      setTimeout(() => __platform.exit(0), 300);
    }
  };
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(PAGE, 'VeltoWebView', rootTag, {
      url: 'https://a.test/',
      profile: '',
      tabId: 't1',
      pageEvents: ['navigation', 'find'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent,
    });
    UIManager.setChildren(rootTag, [PAGE]);
  });
  NativeModules.VeltoProbe.openWindow('page-window');
  setTimeout(() => fail('timed out at step ' + step), 20000);
)";

TEST_F(PageViewEvents, ABundleHearsNavigationTitleAndFindOnceEachInOrder) {
  Outcome outcome = runBundle(kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::vector<std::string> events;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("page ", 0) == 0) events.push_back(line);
  // The loading report of the new tab; the commit, sent ahead of the security state it tells at
  // once (the page listens to no "security", but the report still goes first), then its title
  // while loading, and the finished load; the new title; the matches.
  ASSERT_EQ(events.size(), 6u) << outcome.out;
  EXPECT_THAT(events[0], HasSubstr("page navigation {\"url\":\"\",\"title\":\"\","));
  EXPECT_THAT(events[0], HasSubstr("\"isLoading\":true"));
  EXPECT_THAT(events[1], HasSubstr("page navigation {\"url\":\"https://a.test/\",\"title\":\"\","));
  EXPECT_THAT(events[2], HasSubstr("page navigation {\"url\":\"https://a.test/\",\"title\":\"First\","));
  EXPECT_THAT(events[2], HasSubstr("\"isLoading\":true"));
  EXPECT_THAT(events[3], HasSubstr("page navigation {\"url\":\"https://a.test/\",\"title\":\"First\","));
  EXPECT_THAT(events[3], HasSubstr("\"isLoading\":false"));
  EXPECT_THAT(events[4], HasSubstr("page navigation {\"url\":\"https://a.test/\",\"title\":\"Renamed\","));
  EXPECT_EQ(events[5], "page find {\"count\":4,\"active\":2,\"final\":true}");
}

}  // namespace
