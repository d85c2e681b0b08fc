/*
 * Tests drive the paint watch through the engine's browser window, which the fixture gives a
 * window controller, and collect every "engine.windowUnpainted" event the watch emits. Time moves
 * only through advance(), so each test can place a check exactly at its scheduled delay. The tests
 * cover three things: a later schedule replacing an earlier one, one report per unpainted episode,
 * and checks scheduled by seen and key notifications.
 */
#include "host/page_view/paint_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/page_view/tab_lifecycle_test.h"
#include "host/velto_events.h"
#include "host/windows/window_controller.h"
#include "platform/foundation/notification_center.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The page views live in the engine's browser window, which has a window controller.
class PaintWatchTest : public TabLifecycleTest {
 protected:
  // The fixture's own window is closed and replaced by the engine's browser window. A controller
  // is attached because SchedulePaintCheck and checkPainting ignore any window without one. The
  // watch state is reset so that counts from other tests don't leak in.
  void SetUp() override {
    TabLifecycleTest::SetUp();
    window->close();
    window = window_->window();
    ASSERT_TRUE(window);
    // The window host registers a controller for every browser window of the engine.
    VeltoWindowController::attach(window, std::make_shared<VeltoWindowController>(window_));
    window->makeKeyAndOrderFront(nullptr);
    velto_host::testing::ResetPaintWatch();
    VeltoEvents::setSender(
        [this](const std::string& name, const velto::Value& data) {
          if (name == "engine.windowUnpainted") reports.push_back(data);
        },
        "engine");
  }
  void TearDown() override {
    // The sender is detached before the reset so that nothing emitted during teardown lands in a
    // destroyed fixture.
    VeltoEvents::setSender(nullptr, "engine");
    velto_host::testing::ResetPaintWatch();
    TabLifecycleTest::TearDown();
  }
  // Advances exactly the 0.5 s delay, so the scheduled check has run by the time this returns.
  void check(const char* trigger = "seen") {
    velto_host::SchedulePaintCheck(window, trigger, 0.5);
    advance(500ms);
  }
  // Only the "paint last check" line is returned; the episode line after the newline is cut off.
  static std::string lastCheck() { return velto_host::PaintProbeLine().substr(0, velto_host::PaintProbeLine().find('\n')); }

  std::vector<velto::Value> reports;
};

TEST_F(PaintWatchTest, OnlyTheLatestOfCloseTriggersRunsHalfASecondAfterIt) {
  EXPECT_EQ(velto_host::PaintProbeLine(), "paint last check not checked\npaint unpainted episodes 0");
  mounted("a", true);
  mounted("b", false);
  advance(1s);
  // This check is scheduled at t=0 for t=500 ms, and the "key" check at 200 ms is due at 700 ms.
  // Because the second schedule bumps the generation, the first check finds a stale generation and
  // does nothing. The "key" check then fires at 200+499+1 ms.
  velto_host::SchedulePaintCheck(window, "seen", 0.5);
  advance(200ms);
  velto_host::SchedulePaintCheck(window, "key", 0.5);
  advance(499ms);
  EXPECT_EQ(lastCheck(), "paint last check not checked") << "the first was replaced";
  advance(1ms);
  EXPECT_THAT(lastCheck(), HasSubstr("window of 1, trigger key, seen 1, occlusion "));
  // View "b" was mounted invisible, so only "a" counts as a view.
  EXPECT_THAT(lastCheck(), HasSubstr(", views 1, unpainted 0 (none)")) << "only visible views count";

  // A window without a controller is never checked.
  auto plain = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  velto_host::SchedulePaintCheck(plain, "seen", 0.5);
  advance(1s);
  EXPECT_THAT(lastCheck(), HasSubstr("trigger key"));
  plain->close();
}

TEST_F(PaintWatchTest, AnEpisodeOfUnpaintedPagesIsReportedOnceUntilItClears) {
  auto a = mounted("a", true);
  advance(1s);
  a->setAlphaValue(0);
  pageOf(a)->setHidden(true);
  check();
  ASSERT_EQ(reports.size(), 1u);
  const auto& record = reports[0].asObject();
  EXPECT_EQ(*record.find("unpainted"), velto::Value(int64_t(1)));
  // Alpha 0 sets bit 1 and the hidden page sets bit 4, so the record carries reasons 5.
  EXPECT_EQ(*record.find("reasons"), velto::Value(int64_t(1 | 4)));
  EXPECT_EQ(*record.find("window"), velto::Value("regular"));
  EXPECT_TRUE(record.contains("epoch"));
  EXPECT_THAT(lastCheck(), HasSubstr("unpainted 1 (alpha 0, page hidden)"));
  check("key");
  EXPECT_EQ(reports.size(), 1u) << "while the episode lasts";

  a->setAlphaValue(1);
  pageOf(a)->setHidden(false);
  // This clean check clears the episode, so the next unpainted check is reported again.
  check();
  EXPECT_EQ(reports.size(), 1u);
  a->setAlphaValue(0);
  check();
  EXPECT_EQ(reports.size(), 2u) << "a new episode";
  EXPECT_THAT(velto_host::PaintProbeLine(),
              HasSubstr("\npaint unpainted episodes 2, latest: regular window of 1, trigger seen"));
}

// The other window is made key first, so that making the browser window key later posts a key
// change for it.
TEST_F(PaintWatchTest, TheWindowsSeenStateAndKeyChangesScheduleChecks) {
  velto_host::WatchPainting();
  mounted("a", true);
  auto other = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  other->makeKeyAndOrderFront(nullptr);
  advance(1s);
  foundation::NotificationCenter::defaultCenter().post("VeltoWindowSeenDidChange", window.get());
  advance(499ms);
  EXPECT_THAT(lastCheck(), ::testing::Not(HasSubstr("trigger seen")));
  advance(1ms);
  EXPECT_THAT(lastCheck(), HasSubstr("trigger seen"));
  window->makeKeyAndOrderFront(nullptr);
  advance(500ms);
  EXPECT_THAT(lastCheck(), HasSubstr("trigger key"));
  other->close();
}

}  // namespace
