/*
 * Tests of VeltoWindowController, run against a test engine whose main run loop clock the fixture
 * moves by hand. The checks cover engine-made windows that announce their tabs as
 * "extensions.tabs" events until the UI claims them, then turn stray or close. They also cover the
 * escape key reaching a focused page as a command, popups opening their own placed window with an
 * origin strip, and which windows count as seen. Each test reads the outcome from logged events,
 * window frames and registry lookups.
 */
#include "host/windows/window_controller.h"

#include <gtest/gtest.h>

#include "host/windows/chrome_window_host.h"
#include "host/windows/popup_origin_strip.h"
#include "host/windows/popup_window.h"
#include "host/windows/windows_test_support.h"
#include "platform/engine/page_view.h"

namespace {

using velto::Value;
using velto_windows::testing::Lines;
using velto_windows::testing::WindowsTest;
using namespace std::chrono_literals;

class WindowControllerTest : public WindowsTest {
 protected:
  // Moves the main run loop's clock forward, then idles so that work due by the new time runs
  // before the test checks anything.
  void advance(std::chrono::milliseconds by) {
    foundation::RunLoop::main().advance(by);
    idle();
  }
  // The action and chrome window of each "extensions.tabs" event.
  Lines tabEvents() {
    Lines out;
    for (const auto& line : events()) {
      // A prefix test: rfind from position 0 matches only at the start of the line.
      if (line.rfind("extensions.tabs ", 0) != 0) continue;
      // Skips "extensions.tabs ", which is 16 characters, leaving the JSON payload.
      auto data = velto::parseJSON(line.substr(16)).value();
      std::string text = data["action"].asString();
      // An empty url still adds its space, so a blank tab gives "adoptInto  inactive unfocused"
      // with two spaces.
      if (data["url"].isString()) text += " " + data["url"].asString();
      if (data["active"].isBool()) text += data["active"].asBool() ? " active" : " inactive";
      if (data["focused"].isBool()) text += data["focused"].asBool() ? " focused" : " unfocused";
      out.push_back(text);
    }
    return out;
  }
};

TEST_F(WindowControllerTest, AnEngineMadeWindowAnnouncesItsTabsOnceTheirAddressIsRealUntilTheUIClaimsIt) {
  listen("extensions");
  auto controller = VeltoWindowController::chromeMadeWindowForProfile(profile_);
  ASSERT_TRUE(controller);
  auto core = controller->coreWindow();
  engine::testing::requestShow(core, false);
  auto blank = core->openTab("", profile_, false);
  auto second = core->openTab("https://b.test/", profile_, true);
  engine::testing::commitNavigation(second, "https://b.test/");
  // 100 ms lets the committed tab be announced while the blank one is still waiting for its
  // address.
  advance(100ms);
  // The blank tab waits for its address: the second, which the engine made active, goes first.
  EXPECT_EQ(tabEvents(), (Lines{"adoptInto https://b.test/ active unfocused"}));
  advance(500ms);
  // Consecutive reads return only new events, so this is the blank tab alone, announced with an
  // empty address once its tries run out.
  EXPECT_EQ(tabEvents(), (Lines{"adoptInto  inactive unfocused"})) << "announced after 20 tries with what it has";

  // Claiming by token hands back the same controller, and only the first time.
  auto claimed = VeltoWindowController::claimChromeMadeWindow(controller->chromeToken());
  EXPECT_EQ(claimed, controller);
  EXPECT_FALSE(VeltoWindowController::claimChromeMadeWindow(controller->chromeToken())) << "claimed once";
  engine::testing::commitNavigation(core->openTab("https://c.test/", profile_, true), "https://c.test/");
  // 21 s is past the 20 s claim limit, so a claimed window must not turn stray.
  advance(21s);
  // A claimed window is an app window: a tab no page view of its profile shows asks any window.
  EXPECT_EQ(tabEvents(), (Lines{"adopt https://c.test/"}));
  EXPECT_FALSE(controller->stray());
}

TEST_F(WindowControllerTest, AnUnclaimedEngineMadeWindowTurnsStrayOrClosesAndAnnouncesOnlyToAListener) {
  auto controller = VeltoWindowController::chromeMadeWindowForProfile(profile_);
  auto core = controller->coreWindow();
  auto tab = core->openTab("https://a.test/", profile_, true);
  engine::testing::commitNavigation(tab, "https://a.test/");
  // The tab is ready long before anyone listens, so its announcement is held back until then.
  advance(5s);
  listen("extensions");
  advance(100ms);
  EXPECT_EQ(tabEvents(), (Lines{"adoptInto https://a.test/ active focused"})) << "heard once a listener came";
  // 5 s + 0.1 s + 16 s = 21.1 s, past the 20 s limit, so the unclaimed window turns stray.
  advance(16s);
  EXPECT_TRUE(controller->stray());
  EXPECT_EQ(tabEvents(), (Lines{"adopt https://a.test/"})) << "the stray tab asks any window to adopt it";

  // An empty engine-made window closes at its limit; one emptied after announcing says so.
  auto empty = VeltoWindowController::chromeMadeWindowForProfile(profile_);
  // Nothing was opened in this window, so at the limit it closes instead of turning stray.
  advance(21s);
  EXPECT_TRUE(empty->coreWindow()->isClosed());
  auto announced = VeltoWindowController::chromeMadeWindowForProfile(profile_);
  auto only = announced->coreWindow()->openTab("https://d.test/", profile_, true);
  engine::testing::commitNavigation(only, "https://d.test/");
  advance(100ms);
  // Drains the adoptInto announcement, so that only what the close produces is checked.
  tabEvents();
  only->closeNow();
  idle();
  EXPECT_EQ(tabEvents(), (Lines{"closeWindow"}));
  EXPECT_TRUE(announced->coreWindow()->isClosed());
}

TEST_F(WindowControllerTest, EscapeReachesThePageViewHoldingFocusUnlessControlOptionOrCommandIsHeld) {
  auto controller = appWindow();
  auto view = pageIn(controller, "https://a.test/");
  auto window = controller->coreWindow()->window();
  // Focusing the page's render view is what makes escape count as the page's key.
  ASSERT_TRUE(window->makeFirstResponder(view->tab()->view()->renderView()));
  namespace f = appkit::NSEventModifierFlags;
  struct Case {
    uint64_t modifiers;
    bool command;
  } cases[] = {{0, true}, {f::shift, true}, {f::option, false}, {f::control, false}, {f::command, false}};
  for (const auto& c : cases) {
    auto key = appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {0, 0}, c.modifiers, 1, window->windowNumber(),
                                         {"\x1b", "\x1b", 53, false});
    // The engine reports the key as unhandled in every case; only the logged command differs.
    EXPECT_EQ(engine::testing::deliverKey(controller->coreWindow(), key), "unhandled");
    EXPECT_EQ(log_->take(), c.command ? Lines{R"(command {"command":"escape","text":""})"} : Lines{}) << c.modifiers;
  }
}

TEST_F(WindowControllerTest, APopupFromAPageOpensItsOwnPlacedWindowWithTheOriginStripAndTheOpenersProfile) {
  auto controller = appWindow();
  auto window = controller->coreWindow()->window();
  // The opener's frame, which the popup's placement is measured against.
  window->setFrame(appkit::NSRect::make(100, 40, 1200, 800));
  auto view = pageIn(controller, "https://a.test/");
  auto popupTab = engine::testing::openTabFromPage(controller->coreWindow(), view->tab(), "https://pay.test:8443/x",
                                                   "popup");
  idle();
  ASSERT_EQ(velto_host::PopupWindowCount(), 1);
  auto popup = VeltoPopupWindow::all().front();
  EXPECT_EQ(popup->tab(), popupTab);
  EXPECT_EQ(popupTab->window(), popup->coreWindow());
  EXPECT_EQ(popup->coreWindow()->activeProfile(), profile_);
  auto ns = popup->coreWindow()->window();
  EXPECT_TRUE(ns->isVisible());
  // 500 x 600 asked, with the strip on top; centred on the opener, its top 60 points below.
  auto content = ns->contentRectForFrameRect(ns->frame());
  // The content is 628 high: the requested 600-point page plus a 28-point origin strip above it.
  EXPECT_EQ(content.size, (appkit::NSSize{500, 628}));
  EXPECT_EQ(ns->frame().midX(), window->frame().midX());
  // Centred horizontally on the opener, with the popup's top edge 60 points below the opener's
  // top.
  EXPECT_EQ(ns->frame().maxY(), window->frame().maxY() - 60);
  // The strip and title follow the page's address once it commits.
  ASSERT_TRUE(popup->strip());
  engine::testing::commitNavigation(popupTab, "https://pay.test:8443/x");
  // The strip shows host and port and leaves out the scheme and path.
  EXPECT_EQ(popup->strip()->originText(), "pay.test:8443");
  EXPECT_EQ(ns->title(), "pay.test:8443");
  EXPECT_EQ(popupTab->view()->superview(), popup->coreWindow()->hostView());
  EXPECT_EQ(log_->take(), Lines{}) << "the opener's page is told nothing";

  // Closing its tab closes the popup window.
  popupTab->closeNow();
  idle();
  idle();
  EXPECT_EQ(velto_host::PopupWindowCount(), 0);
}

// userSees counts an AppKit window that has no controller as seen, and stray windows count as seen
// too; a stray window must also be found in the registry.
TEST_F(WindowControllerTest, AWindowWithoutAControllerAndStrayWindowsCountAsSeen) {
  auto plain = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 100, 100), 0);
  EXPECT_TRUE(VeltoWindowController::userSees(plain));
  auto stray = VeltoWindowController::strayWindowForProfile(profile_);
  ASSERT_TRUE(stray);
  EXPECT_TRUE(VeltoWindowController::userSees(stray->coreWindow()->window()));
  EXPECT_EQ(VeltoWindowController::forNSWindow(stray->coreWindow()->window()), stray);
}

}  // namespace
