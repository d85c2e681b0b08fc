// The content blocker end to end: a bundle run by the program turns blocking off and adds a user
// filter; the program quits, starts again on the same data folder, and a second bundle reads both
// back from the engine's hidden extension page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velto_tests::Outcome;

using ContentBlockerEndToEnd = velto_tests::UIBundleTest;

TEST_F(ContentBlockerEndToEnd, BlockingOffAndAUserFilterOutliveARestart) {
  Outcome first = runBundle(R"(
    const blocker = NativeModules.VeltoBlockerProbe;
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
    blocker.state()
      .then((s) => { console.log('at first enabled=' + s.enabled + ' ready=' + s.stats.ready); })
      .then(() => blocker.setEnabled(false))
      .then(() => blocker.hideElements(['example.com##.ad'], ''))
      .then(() => blocker.userFilters())
      .then((u) => { console.log('filters ' + JSON.stringify(u.content)); __platform.exit(0); },
            (e) => { console.log('failed ' + e.message); __platform.exit(2); });
  )");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("at first enabled=true ready=true\n"));
  EXPECT_THAT(first.out, HasSubstr("filters \"example.com##.ad\"\n"));

  Outcome second = runBundle(R"(
    const blocker = NativeModules.VeltoBlockerProbe;
    setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
    Promise.all([blocker.state(), blocker.userFilters()])
      .then(([s, u]) => { console.log('after restart enabled=' + s.enabled + ' filters ' + JSON.stringify(u.content));
                          __platform.exit(0); },
            (e) => { console.log('failed ' + e.message); __platform.exit(2); });
  )");
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("after restart enabled=false filters \"example.com##.ad\"\n"));
}

}  // namespace
