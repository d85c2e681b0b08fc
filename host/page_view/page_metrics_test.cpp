/*
 * Tests of the page metrics counters. Each fixture clears the consent epoch, idles and resets
 * before and after the test, so every test starts at generation 0 with empty counters and no
 * profile path. The cases cover several things: nothing counts without an epoch, values are
 * cleaned, capped and named, only main-frame reports of the current generation count, the suffix
 * follows screen and power profile, and a live page hears a new generation. report() stamps the
 * current generation into a body so that it passes the generation check.
 */
#include "host/page_view/page_metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_events.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/foundation/process_info.h"

namespace {

using velto::Value;
namespace metrics = velto_page_metrics;

// Parses a JSON literal and unwraps it, so each literal used here must be valid JSON.
Value body(const std::string& json) { return velto::parseJSON(json).value(); }

class PageMetricsTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // Clearing the epoch and idling before Reset leaves no epoch change pending that could start a
    // generation after the reset.
    VeltoEvents::setConsentEpoch(std::nullopt);
    idle();
    metrics::testing::Reset();
  }
  void TearDown() override {
    VeltoEvents::setConsentEpoch(std::nullopt);
    idle();
    metrics::testing::Reset();
    // Undoes the profile path that the suffix test points at its own file.
    foundation::testing::setPlatformProfilePath("");
    DriveTest::TearDown();
  }
  // A report of the current generation with the given fields.
  static Value report(const std::string& fields) {
    // With generation 1, the fields "\"frames\":5" give {"generation":1,"frames":5}, and empty
    // fields give {"generation":1} with no stray comma.
    return body(R"({"generation":)" + std::to_string(metrics::CurrentGeneration()) + (fields.empty() ? "" : ",") +
                fields + "}");
  }
};

TEST_F(PageMetricsTest, NothingCountsWithoutAConsentEpoch) {
  // Without an epoch the generation is 0, and even a report stamped 0 counts nothing.
  EXPECT_EQ(velto::JSONText(metrics::GenerationJSON()), R"({"generation":0})");
  metrics::Count(body(R"({"generation":0,"frames":10})"), true, "_60hz");
  EXPECT_EQ(velto::JSONText(metrics::Take()), "{}");
}

TEST_F(PageMetricsTest, ValuesAreCleanedCappedAndSplitByTheirNames) {
  VeltoEvents::setConsentEpoch("e1");
  // The first epoch after a reset is generation 1, which the expected counters below rely on.
  ASSERT_EQ(metrics::CurrentGeneration(), 1u);
  struct Case {
    const char* name;
    std::string fields;
    const char* counted;
  };
  // Each case counts one report and takes the counters right away, so every expectation sees only
  // that report. For example, frames 120.7 is floored to 120 and dropped 300 is cut to those 120
  // frames. A scrollMs of 0 drops the whole scroll entry. Errors past the fifth entry (5 and 6)
  // are ignored, and true is not an error. Values of 1e300 and 2e9 stop at kValueLimit (1000000).
  // A negative dropped count and a boolean frames count leave no counter.
  for (const Case& c : std::vector<Case>{
           {"dropped never exceeds the whole frames", R"("frames":120.7,"dropped":300)",
            R"({"video_frames_60hz":120.0,"video_frames_dropped_60hz":120.0})"},
           {"scrolls need frames and time", R"("scrolls":3,"scrollFrames":30,"scrollMs":0)", "{}"},
           {"scrolls with both", R"("scrolls":3,"scrollFrames":30,"scrollMs":500.9)",
            R"({"scroll_bursts":3.0,"scroll_frames_60hz":30.0,"scroll_ms_60hz":500.0})"},
           {"the first five errors; a boolean is none", R"("errors":[1,true,"2",3,4,5,6])",
            R"({"media_errors_decode":3.0,"media_errors_other":1.0,"media_errors_unsupported":4.0})"},
           {"negative, boolean and huge values", R"("frames":true,"dropped":-4,"scrolls":1e300,"scrollFrames":2e9,"scrollMs":7)",
            R"({"scroll_bursts":1000000.0,"scroll_frames_60hz":1000000.0,"scroll_ms_60hz":7.0})"},
       }) {
    SCOPED_TRACE(c.name);
    metrics::Count(report(c.fields), true, "_60hz");
    EXPECT_EQ(velto::JSONText(metrics::Take()), c.counted);
  }
  // A counter never passes its limit.
  for (int i = 0; i < 100; ++i) metrics::Count(report(R"("frames":999999.9)"), true, "_60hz");
  // The 100 reports above add 999999 each, once floored, for 99999900. This one reaches exactly
  // kCounterLimit (100000000), and the next would pass it, so it stays there.
  metrics::Count(report(R"("frames":100)"), true, "_60hz");
  metrics::Count(report(R"("frames":100)"), true, "_60hz");
  EXPECT_EQ(velto::JSONText(metrics::Take()), R"({"video_frames_60hz":100000000.0})");
  // Take empties the counters, so a second Take right away sees nothing.
  EXPECT_EQ(velto::JSONText(metrics::Take()), "{}");  // taken: empty
}

TEST_F(PageMetricsTest, OnlyTheMainFrameOfTheCurrentGenerationCounts) {
  VeltoEvents::setConsentEpoch("e1");
  uint32_t first = metrics::CurrentGeneration();
  metrics::Count(report(R"("frames":5)"), false, "_60hz");           // a sub-frame
  metrics::Count(body(R"({"generation":"1","frames":5})"), true, "_60hz");  // not a number
  metrics::Count(body(R"({"frames":5})"), true, "_60hz");
  metrics::Count(body("[1]"), true, "_60hz");
  metrics::Count(report(R"("frames":5)"), true, "_60hz");
  VeltoEvents::setConsentEpoch("e2");  // a new epoch drops what the old one counted
  EXPECT_EQ(metrics::CurrentGeneration(), first + 1);
  // A report stamped with the previous generation is refused after the epoch changes.
  metrics::Count(body(R"({"generation":)" + std::to_string(first) + R"(,"frames":9})"), true, "_60hz");
  // Only the fresh report survives, under the suffix it was counted with.
  metrics::Count(report(R"("frames":2)"), true, "_120hz_low_power");
  EXPECT_EQ(velto::JSONText(metrics::Take()), R"({"video_frames_120hz_low_power":2.0})");
  // Without an epoch the generation reads 0, but the generation counter is kept.
  VeltoEvents::setConsentEpoch(std::nullopt);
  EXPECT_EQ(metrics::CurrentGeneration(), 0u);
  VeltoEvents::setConsentEpoch("e3");
  // The next epoch gets first + 2, not first + 1, so a page still holding an old number can't
  // match it.
  EXPECT_EQ(metrics::CurrentGeneration(), first + 2);  // generations never repeat
}

TEST_F(PageMetricsTest, TheSuffixFollowsTheScreenAndLowPowerMode) {
  // Up to 60 frames per second gives "_60hz", even at 30. Anything above 60 gives "_120hz", and
  // low power appends "_low_power".
  EXPECT_EQ(metrics::Suffix(60, false), "_60hz");
  EXPECT_EQ(metrics::Suffix(30, true), "_60hz_low_power");
  EXPECT_EQ(metrics::Suffix(61, false), "_120hz");

  // A view counts under its window's screen and the system's power profile.
  std::filesystem::path profile = dir_ / "platform_profile";
  std::filesystem::create_directories(dir_);
  // The profile file's text is what puts the system into low-power mode for the view's report.
  std::ofstream(profile) << "low-power\n";
  foundation::testing::setPlatformProfilePath(profile.string());
  // One screen refreshing at 120 frames per second, so reports from a view on it use "_120hz".
  appkit::NSScreen::setScreens({{appkit::NSRect::make(0, 0, 1440, 900), appkit::NSRect::make(0, 0, 1440, 875), 2,
                                 "Studio", 120}});
  VeltoEvents::setConsentEpoch("e1");
  // The view is placed in a window on that screen, because the suffix follows the view's window
  // screen.
  auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 100, 100));
  appkit::WindowRef window = appkit::NSWindow::make(appkit::NSRect::make(10, 10, 100, 100), 15);
  window->contentView()->addSubview(view);
  view->notePageMetrics(report(R"("frames":8)"), true);
  // Rewriting the profile between reports moves the second report to the plain suffix, so the
  // profile is read again for each report.
  std::ofstream(profile) << "balanced\n";
  view->notePageMetrics(report(R"("frames":4)"), true);
  EXPECT_EQ(velto::JSONText(VeltoWebView::takePageMetrics()),
            R"({"video_frames_120hz":4.0,"video_frames_120hz_low_power":8.0})");
  view->removeFromSuperview();
}

TEST_F(PageMetricsTest, EveryLivePageLearnsANewGenerationAtOnce) {
  auto view = VeltoWebView::make();
  // Attaching a tab gives the view a page to send to; the discarded tabCalls call on the next line
  // drops the calls that attachment made.
  engine::TabRef tab = window_->openTab({}, profile_, true);
  view->attachTab(tab);
  (void)engine::testing::tabCalls(tab);
  // The main frame says hello before any epoch, so it is told generation 0.
  view->sendMetricsGenerationTo("f1");  // the main frame's hello
  VeltoEvents::setConsentEpoch("e1");
  idle();
  // After the epoch change and an idle, the page has been sent generation 1 without any further
  // hello.
  auto calls = engine::testing::tabCalls(tab);
  EXPECT_EQ(calls, (std::vector<std::string>{R"(callPage peekConfig {"modifier":"shift","split":"altShift","trace":false,"otherSites":false})",
                                             R"(callFrame f1 metricsGeneration {"generation":0})",
                                             R"(callFrame page metricsGeneration {"generation":1})"}));
}

}  // namespace
