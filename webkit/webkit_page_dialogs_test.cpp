/*
 * Tests the dialog queue with a parent that can be hidden and dialogs that record their settle
 * functions. The message cutting is checked against lines, exact limits and two-byte characters.
 * The title of a script dialog is checked with WebKitTab::sheetTitle over sample origins.
 */
#include "webkit/webkit_page_dialogs.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "webkit/webkit_tab.h"

namespace {

using namespace std::chrono_literals;

TEST(WebKitPageDialogsTest, DialogsShowOneAtATimeFourWaitAtMostAndEachIsAnsweredOnce) {
  dispatch::adoptMainThread();
  auto window = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
  WebKitPageDialogs dialogs;
  bool hidden = true;
  // While hidden is true the parent answers no window, so showNext leaves every dialog waiting.
  dialogs.parent = [&]() -> appkit::WindowRef { return hidden ? nullptr : window; };
  std::vector<WebKitPageDialogs::Settle> shown;
  std::vector<int> cancelled;
  auto present = [&](int id) {
    dialogs.present([&cancelled, id] { cancelled.push_back(id); },
                    [&shown](const appkit::WindowRef&, WebKitPageDialogs::Settle settle) -> appkit::WindowRef {
                      shown.push_back(settle);
                      return nullptr;
                    });
  };
  // Five dialogs with no window: four wait and the fifth is cancelled.
  for (int id = 1; id <= 5; ++id) present(id);
  // Without a window they wait; the fifth is refused at once.
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(dialogs.waiting(), 4u);
  EXPECT_EQ(cancelled, std::vector<int>{5});
  hidden = false;
  dialogs.showNext();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(dialogs.showing());
  // The first settle answers true and marks the dialog settled.
  EXPECT_TRUE(shown[0]());
  EXPECT_FALSE(shown[0]());  // a second answer finds it settled
  // The next one comes up on the next turn of the main queue.
  EXPECT_EQ(shown.size(), 1u);
  // Settling queues showNext on the main queue, so the second dialog appears only once the run
  // loop turns.
  foundation::RunLoop::main().runUntil([&] { return shown.size() == 2; }, 1s);
  ASSERT_EQ(shown.size(), 2u);
  dialogs.cancelAll();
  // Dialog 5 was refused earlier; cancelAll then cancels the waiting 3 and 4 in order, and last
  // the shown 2.
  EXPECT_EQ(cancelled, (std::vector<int>{5, 3, 4, 2}));
  EXPECT_FALSE(shown[1]());  // cancelled: its sheet's own end answers nothing
  EXPECT_FALSE(dialogs.showing());
  EXPECT_EQ(dialogs.waiting(), 0u);
}

TEST(WebKitPageDialogsTest, LongMessagesAreCutIntoTwentyFourPiecesOfEightyCharacters) {
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "line\n";
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "é";
  std::string expectedWide;
  for (int piece = 0; piece < 24; ++piece) {
    for (int i = 0; i < 80; ++i) expectedWide += "é";
    expectedWide += "\n";
  }
  std::string expectedLines;
  for (int i = 0; i < 24; ++i) expectedLines += "line\n";
  struct Case {
    std::string message, shown;
  } cases[] = {
      {"short", "short"},
      {std::string(24 * 80, 'a'), std::string(24 * 80, 'a')},
      {lines, expectedLines + "…"},
      {wide, expectedWide + "…"},
  };
  // 24 pieces of 80 'a' is exactly the limit and passes unchanged. The 2000 "é" make 25 pieces of
  // 80 code points, so they are cut to 24 pieces followed by "…".
  for (const Case& c : cases) EXPECT_EQ(WebKitPageDialogs::elidedMessage(c.message), c.shown) << c.message.size();
}

TEST(WebKitPageDialogsTest, AScriptDialogIsTitledByTheAskingHost) {
  struct Case {
    const char* origin;
    const char* title;
  } cases[] = {
      {"https://a.test", "a.test says"},   {"http://b.test:8080", "b.test says"},
      {"http://[::1]:80", "[::1] says"},   {"file://", "This page says"},
      {"null", "This page says"},          {"", "This page says"},
  };
  // A bracketed IPv6 host keeps its brackets; file, "null" and empty origins get the generic
  // title.
  for (const Case& c : cases) EXPECT_EQ(WebKitTab::sheetTitle(c.origin), c.title) << c.origin;
}

}  // namespace
