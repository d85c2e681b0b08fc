/*
 * Tests the pointer trace's merging of repeated sightings, the naming and one-time reporting of
 * nested press loops, the 40-line focus history, and page-move answers from overlapping page
 * views.
 */
#include "host/diagnostics/focus_trace.h"

#include <gmock/gmock.h>

#include "host/diagnostics/diagnostics_test_support.h"
#include "host/diagnostics/window_roles.h"
#include "host/velto_events.h"
#include "platform/appkit/application.h"
#include "platform/engine/page_view.h"

namespace velto_host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class FocusTraceTest : public diagnostics::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    // The trace is process-wide, so each test starts from an empty one.
    velto_pointer::ResetForTesting();
    // Captures emitted events instead of sending them; TearDown removes the sender.
    VeltoEvents::setSender([this](const std::string& name, const velto::Value& data) { sent_.push_back({name, data}); },
                           "engine");
  }
  void TearDown() override {
    VeltoEvents::setSender(nullptr, "engine");
    DiagnosticsTest::TearDown();
  }
  std::vector<std::pair<std::string, velto::Value>> sent_;
};

TEST_F(FocusTraceTest, APressSeenTwiceIsOneEntryNamingWhoSwallowedIt) {
  auto window = appkit::NSWindow::make({{0, 0}, {100, 100}}, appkit::NSWindowStyleMask::titled);
  auto down = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, {10, 10}, 0, 5.0, window->windowNumber(), 1);
  auto up = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseUp, {10, 10}, 0, 5.1, window->windowNumber(), 1);
  NotePointer(down, "");
  // Same timestamp and direction: the second sighting only names the swallowing view.
  NotePointer(down, "windowDragRegion");
  NotePointer(up, "");
  // A repeated sighting with an empty name keeps the entry's empty name.
  NotePointer(up, "");
  auto entries = velto_pointer::Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].swallowedBy, "windowDragRegion");
  EXPECT_TRUE(entries[0].down);
  EXPECT_EQ(entries[1].swallowedBy, "");
  auto lines = velto_pointer::HistoryLines(6.0);
  // At now 6.0 the press stamped 5.0 is 1.0 s old.
  EXPECT_THAT(lines[0], StartsWith("click 1.0s ago down window#" + std::to_string(window->windowNumber())));
  EXPECT_THAT(lines[0], HasSubstr("swallowed by windowDragRegion"));
  EXPECT_THAT(lines[1], HasSubstr(" passed"));
}

TEST_F(FocusTraceTest, NestedPressLoopsAreNamedTogetherAndReportedOnceWhenLong) {
  BeginPressLoop("windowDragRegion");
  BeginPressLoop("windowMove");
  // Advancing 5.1 s makes the delayed check due; the loops have been open 5.1 s, past the 5 s
  // threshold.
  loop().advance(std::chrono::milliseconds(5100));
  // The check runs on a utility queue and reports through the main queue.
  loop().runUntil([this] { return !sent_.empty(); }, std::chrono::seconds(5));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].first, "engine.pressLoopLong");
  EXPECT_EQ(sent_[0].second["loop"].asString(), "windowDragRegion");
  EXPECT_EQ(sent_[0].second["inner"].asString(), "windowMove");
  EXPECT_TRUE(sent_[0].second["open"].asBool());
  // The consent stamp adds the epoch key to the payload.
  EXPECT_TRUE(sent_[0].second.asObject().contains("epoch"));
  EXPECT_THAT(velto_pointer::LoopLine(diagnostics::Uptime()),
              StartsWith("press loop open windowDragRegion>windowMove for 5.1s (logged)"));
  EndPressLoop();
  EndPressLoop();
  runUntilIdle();
  EXPECT_EQ(sent_.size(), 1u) << "a reported loop is not reported again when it ends";

  // A 4.9 s loop ends under the threshold, and its delayed check, reached by the extra second,
  // finds no open loop.
  BeginPressLoop(std::nullopt);
  loop().advance(std::chrono::milliseconds(4900));
  EndPressLoop();
  loop().advance(std::chrono::milliseconds(1000));
  runUntilIdle();
  EXPECT_EQ(sent_.size(), 1u);
  // Two outermost loops finished; 4.9 s does not beat 5.1 s, so the first stays the longest.
  EXPECT_EQ(velto_pointer::LoopLine(diagnostics::Uptime()),
            "press loop none, finished 2, longest windowDragRegion 5.1s");
}

TEST_F(FocusTraceTest, TheFocusHistoryKeepsTheLatestForty) {
  // 41 notes push out event 0, so the oldest kept is event 1.
  for (int i = 0; i < 41; ++i) NoteFocusChange("event " + std::to_string(i), nullptr);
  auto history = diagnostics::FocusHistory();
  ASSERT_EQ(history.size(), 40u);
  EXPECT_THAT(history.front(), HasSubstr(" event 1 "));
  std::string dump = FocusState();
  size_t was = 0;
  // Counts history lines in the dump; each follows a newline, since other lines come before them.
  for (size_t at = dump.find("\nwas "); at != std::string::npos; at = dump.find("\nwas ", at + 1)) ++was;
  EXPECT_EQ(was, 40u);
}

TEST_F(FocusTraceTest, APageMoveAnswersForEveryPageUnderThePoint) {
  // A page view subclass that always ignores mouse moves; static so the class is made once per
  // process.
  static runtime::Class& ignoring = [] () -> runtime::Class& {
    auto& c = runtime::Class::named("TestTraceIgnoringRenderView", &engine::ZozuvIzirPageView::renderViewClass());
    c.method(runtime::Selector<bool(const appkit::EventRef&)>("shouldIgnoreMouseEvent:"),
             [](runtime::Object&, const appkit::EventRef&) { return true; });
    return c;
  }();
  auto window = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
  auto back = std::make_shared<appkit::NSView>(engine::ZozuvIzirPageView::renderViewClass());
  // The back page covers x 0..300 and the front page x 100..400, in the 400-wide window.
  back->setFrame({{0, 0}, {300, 300}});
  auto front = std::make_shared<appkit::NSView>(ignoring);
  front->setFrame({{100, 0}, {300, 300}});
  window->contentView()->addSubview(back);
  window->contentView()->addSubview(front);
  // Both contain x 200 and answer in subview order: back, then front.
  EXPECT_EQ(PageMoveAt(window, {200, 100}), "accepted,ignored");
  EXPECT_EQ(PageMoveAt(window, {50, 100}), "accepted");
  // x 350 lies past the back page's right edge, which is excluded.
  EXPECT_EQ(PageMoveAt(window, {350, 100}), "ignored");
  front->setHidden(true);
  // A hidden page is skipped, leaving no page at x 350.
  EXPECT_EQ(PageMoveAt(window, {350, 100}), "");
}

}  // namespace
}  // namespace velto_host
