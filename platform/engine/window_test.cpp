/*
 * Tests that drive an engine browser window from the DriveTest fixture, which supplies an engine,
 * a profile, a window and a recorder set as that window's delegate. Each test acts on the window
 * or its tabs, then calls take() on the recorder and compares the callbacks it heard, one line per
 * callback, with the lines expected. A later take() comes back empty, so each comparison sees only
 * what the steps since the previous take() reported. The testing:: helpers stand in for the
 * engine's side, such as a page opening a link, a forced adoption answer or a withheld AppKit
 * window.
 */
#include "platform/engine/window.h"

#include <gtest/gtest.h>

#include "platform/appkit/event.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace engine {
namespace {

using test::Lines;

class WindowTest : public test::DriveTest {
 protected:
  // The recorder writes tabs by their numeric id, so expected lines are built from the same text.
  std::string id(const TabRef& tab) { return std::to_string(tab->tabId()); }
};

// An insert line reads "insert <tab> <opener or -> <disposition>". A foreground open reports
// insert and then activate, a background open reports only insert, and an empty address still
// makes a tab.
TEST_F(WindowTest, TabsOpenedMovedAndClosedReachTheWindowsDelegate) {
  TabRef a = window_->openTab("https://a.test/", profile_, true);
  TabRef b = window_->openTab("", profile_, false);
  EXPECT_EQ(windowLog_->take(), (Lines{"insert " + id(a) + " - foreground_tab", "activate " + id(a),
                                       "insert " + id(b) + " - background_tab"}));
  EXPECT_TRUE(a->loading());
  EXPECT_EQ(a->pendingURL(), "https://a.test/");

  // A link the page opens lands right after its opener, with the engine's disposition.
  TabRef link = testing::openTabFromPage(nullptr, a, "https://b.test/", "background_tab");
  ASSERT_TRUE(link);
  EXPECT_EQ(windowLog_->take(), Lines{"insert " + id(link) + " " + id(a) + " background_tab"});
  EXPECT_EQ(window_->tabsForProfile(profile_), (std::vector<TabRef>{a, link, b}));

  // Closing the active tab: out of the strip, then the engine activates the tab in its place.
  a->close();
  // Removal is reported before the engine activates the neighbour that takes the closed tab's
  // place.
  EXPECT_EQ(windowLog_->take(), (Lines{"remove " + id(a), "activate " + id(link)}));
  EXPECT_EQ(window_->activeTabForProfile(profile_), link);
  window_->activateTab(link);
  EXPECT_TRUE(windowLog_->take().empty()) << "activating the active tab is no news";
}

// With the forced answer 2, both the query and the next adoption answer "not now" and the tab
// stays put. A plain adoption after that moves it, and the new window reports an insert with no
// opener, in the foreground, then an activate.
TEST_F(WindowTest, AdoptionAnswersRefusedDoneOrNotNow) {
  auto other = engine_->newBrowserWindow(profile_, "normal");
  auto otherLog = test::windowRecorder();
  other->setDelegate(otherLog);
  TabRef tab = window_->openTab("https://a.test/", profile_, true);
  windowLog_->take();

  testing::answerNextAdoption(other, 2);
  EXPECT_EQ(other->canAdoptTab(tab), 2);
  EXPECT_EQ(other->adoptTab(tab), 2);
  EXPECT_EQ(tab->window(), window_) << "not now leaves the tab where it is";
  EXPECT_EQ(other->adoptTab(tab), 1);
  EXPECT_EQ(tab->window(), other);
  // The old window held only this tab, so it reports the removal and no activate.
  EXPECT_EQ(windowLog_->take(), Lines{"remove " + id(tab)});
  EXPECT_EQ(otherLog->take(), (Lines{"insert " + id(tab) + " - foreground_tab", "activate " + id(tab)}));
  EXPECT_EQ(other->adoptTab(tab), 1);
  EXPECT_TRUE(otherLog->take().empty()) << "a tab the window holds already is taken without news";

  // A forced 0 refuses. A closed tab and a null tab are refused without any forcing.
  testing::answerNextAdoption(window_, 0);
  EXPECT_EQ(window_->adoptTab(tab), 0);
  EXPECT_EQ(tab->window(), other);
  TabRef closed = ZozuvIzirTab::make(profile_);
  closed->close();
  EXPECT_EQ(window_->canAdoptTab(closed), 0);
  EXPECT_EQ(window_->adoptTab(nullptr), 0);
}

// A window made from a rectangle gets the engine's native window class and a host view as wide as
// the rectangle. It maps back through forNSWindow, is listed among the engine's windows, and has
// no profile until one is set.
TEST_F(WindowTest, AWindowMadeFromAContentRectangle) {
  auto made = ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 1360, 860));
  ASSERT_TRUE(made->nsWindow());
  EXPECT_TRUE(made->nsWindow()->isKindOf(ZozuvIzirWindow::nativeWindowClass()));
  ASSERT_TRUE(made->hostView());
  EXPECT_TRUE(made->hostView()->isKindOf(ZozuvIzirWindow::contentViewClass()));
  EXPECT_EQ(made->hostView()->frame().size.width, 1360);
  EXPECT_EQ(ZozuvIzirWindow::forNSWindow(made->nsWindow()), made);
  auto windows = engine_->windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), made), windows.end());
  EXPECT_EQ(made->activeProfile(), nullptr);
  made->setActiveProfile(profile_);
  EXPECT_EQ(made->activeProfile(), profile_);

  // The first subview added to the host view is the root. A tab's page view added after it does
  // not change the answer.
  EXPECT_EQ(ZozuvIzirWindow::embeddedRootOfWindow(made->nsWindow()), nullptr);
  auto root = appkit::NSView::make();
  made->hostView()->addSubview(root);
  TabRef tab = made->openTab("", profile_, true);
  made->hostView()->addSubview(tab->view());
  EXPECT_EQ(ZozuvIzirWindow::embeddedRootOfWindow(made->nsWindow()), root) << "pages aren't the root";

  // The engine may give no AppKit window: such a window takes no tabs.
  testing::withholdNextNSWindow();
  auto bare = ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 800, 600));
  EXPECT_EQ(bare->nsWindow(), nullptr);
  EXPECT_EQ(bare->hostView(), nullptr);
  EXPECT_EQ(bare->openTab("https://a.test/", profile_, true), nullptr);
  EXPECT_EQ(bare->canAdoptTab(tab), 0);
  EXPECT_EQ(bare->adoptTab(tab), 0);
  EXPECT_TRUE(ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 800, 600))->nsWindow()) << "only the next one";
}

TEST_F(WindowTest, ClosingAsksTheDelegateFirst) {
  TabRef a = window_->openTab("https://a.test/", profile_, true);
  TabRef b = window_->openTab("https://b.test/", profile_, false);
  windowLog_->take();
  // While the delegate answers no, close() asks and then reports the cancel, and the window and
  // its tabs stay open.
  windowLog_->mayClose = false;
  window_->close();
  EXPECT_EQ(windowLog_->take(), (Lines{"shouldClose", "cancelClose"}));
  EXPECT_FALSE(window_->isClosed());
  EXPECT_FALSE(a->closed());
  window_->nsWindow()->performClose(nullptr);
  EXPECT_EQ(windowLog_->take(), (Lines{"shouldClose", "cancelClose"})) << "the close button asks the same";
  EXPECT_FALSE(window_->nsWindow()->isClosed());

  // On yes the tabs are removed in strip order with no activation in between. The window leaves
  // the engine's list and refuses new tabs from then on.
  windowLog_->mayClose = true;
  window_->close();
  EXPECT_EQ(windowLog_->take(), (Lines{"shouldClose", "remove " + id(a), "remove " + id(b)}))
      << "a closing window activates none of the tabs it closes";
  EXPECT_TRUE(window_->isClosed());
  EXPECT_TRUE(a->closed());
  EXPECT_TRUE(b->closed());
  EXPECT_TRUE(testing::tabCalls(a).empty()) << "the engine closed the tab, not the app";
  auto windows = engine_->windows();
  EXPECT_EQ(std::find(windows.begin(), windows.end(), window_), windows.end());
  EXPECT_EQ(window_->openTab("https://b.test/", profile_, true), nullptr);
}

TEST_F(WindowTest, KeysFullScreenPromptsAndDevToolsReachTheDelegate) {
  TabRef tab = window_->openTab("https://a.test/", profile_, true);
  windowLog_->take();
  // One key-down event is delivered under each delegate setting in the table below.
  auto key = appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, 0, 0, 0, {"\x1b", "\x1b", 53, false});
  // If the delegate keeps the key, the page never sees it and handleKeyEvent is not asked. If the
  // page handles it, handleKeyEvent is not asked either. Otherwise handleKeyEvent is asked, and
  // its answer decides between "consumed" and "unhandled".
  struct Case {
    bool keeps, pageHandles, consumes;
    const char* outcome;
    Lines heard;
  } cases[] = {
      {true, false, false, "kept", {"preKey"}},
      {false, true, false, "page", {"preKey"}},
      {false, false, true, "consumed", {"preKey", "key"}},
      {false, false, false, "unhandled", {"preKey", "key"}},
  };
  for (const auto& c : cases) {
    windowLog_->keepsKeyFromPage = c.keeps;
    windowLog_->consumesUnhandledKey = c.consumes;
    EXPECT_EQ(testing::deliverKey(window_, key, c.pageHandles), c.outcome);
    EXPECT_EQ(windowLog_->take(), c.heard) << c.outcome;
  }

  // Asking for full screen twice reports only one change. The two developer-tools calls report
  // open and then closed.
  testing::requestFullscreen(tab, true);
  testing::requestFullscreen(tab, true);
  tab->exitFullscreen();
  testing::showPasswordPrompt(tab, velto::Value::object({{"id", "p1"}}));
  testing::showAutofillPrompt(tab, velto::Value::object({{"id", 3}}));
  testing::requestShow(window_, false);
  tab->showDevTools();
  testing::openDevTools(tab, false);
  testing::tellCanTakeTabs(window_);
  EXPECT_EQ(windowLog_->take(), (Lines{"fullscreen " + id(tab) + " 1", "fullscreen " + id(tab) + " 0",
                                       "passwordPrompt " + id(tab) + R"( {"id":"p1"})",
                                       "autofillPrompt " + id(tab) + R"( {"id":3})", "show 0",
                                       "devtools " + id(tab) + " open", "devtools " + id(tab) + " closed",
                                       "canTakeTabs"}));
  // The count of running downloads reaches the delegate, and the delegate's false answer comes
  // back as the result.
  windowLog_->closesWithDownloads = false;
  EXPECT_EQ(testing::confirmCloseWithDownloads(window_, 2), false);
  EXPECT_EQ(windowLog_->take(), Lines{"confirmClose 2"});
}

// loadProfile answers through a callback, so idle() runs the queue until the work profile has
// arrived.
TEST_F(WindowTest, StripsArePerProfileWithPinnedTabsAhead) {
  ProfileRef work;
  engine_->loadProfile("Profile Work", [&](ProfileRef p) { work = p; });
  idle();
  ASSERT_TRUE(work);
  // A profile gets a strip id only once it has tabs in this window. After that each profile's id
  // is non-negative and different from the others.
  EXPECT_EQ(window_->chromeWindowIdForProfile(work), -1) << "no strip before the profile has one";
  TabRef a = window_->openTab("", profile_, true);
  TabRef w = window_->openTab("", work, true);
  TabRef b = window_->openTab("", profile_, false);
  TabRef c = window_->openTab("", profile_, false);
  long personal = window_->chromeWindowIdForProfile(profile_);
  long workStrip = window_->chromeWindowIdForProfile(work);
  EXPECT_GE(personal, 0);
  EXPECT_GE(workStrip, 0);
  EXPECT_NE(personal, workStrip);
  EXPECT_EQ(window_->activeTabForProfile(profile_), a);
  EXPECT_EQ(window_->activeTabForProfile(work), w) << "each strip keeps its own active tab";

  // Pinning c at 0 gives c, a, b. Placing b unpinned at 0 puts it just after the pinned c, so the
  // strip reads c, b, a, and the work strip is untouched.
  window_->placeTab(c, 0, true);
  window_->placeTab(b, 0, false);  // an unpinned tab can't go ahead of a pinned one
  EXPECT_EQ(window_->tabsForProfile(profile_), (std::vector<TabRef>{c, b, a}));
  EXPECT_TRUE(window_->isPinned(c));
  EXPECT_EQ(window_->tabsForProfile(work), std::vector<TabRef>{w});
}

}  // namespace
}  // namespace engine
