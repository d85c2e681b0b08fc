/*
 * Tests the tab registry against real engine tabs from the drive fixture: browser ids, view
 * entries, offers timed on the main run loop, first-show focus marks, forgetting and dropping held
 * events. TearDown clears the registry before the fixture's own teardown. Browser ids survive that
 * reset, so tests compare ids with each other rather than with fixed numbers.
 */
#include "host/page_view/tab_registry.h"

#include <gtest/gtest.h>

#include <chrono>

#include "host/page_view/velto_web_view.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/foundation/run_loop.h"

namespace {

class TabRegistryTest : public engine::test::DriveTest {
 protected:
  void TearDown() override {
    VeltoTabRegistry::resetForTesting();
    DriveTest::TearDown();
  }
  engine::TabRef open(const std::string& url) { return window_->openTab(url, profile_, false); }
  // Moves the main run loop's clock, so queued checks such as the 30-second offer check run
  // without real waiting.
  static void advance(std::chrono::milliseconds by) { foundation::RunLoop::main().advance(by); }
};

TEST_F(TabRegistryTest, BrowserIdsNumberTabsInTurnAndStayWithTheirTab) {
  engine::TabRef a = open("https://a.test/");
  engine::TabRef b = open("https://b.test/");
  int32_t first = velto_host::BrowserId(a);
  EXPECT_GT(first, 0);
  // Ids are handed out in request order, not in the order the tabs were opened.
  EXPECT_EQ(velto_host::BrowserId(b), first + 1);
  EXPECT_EQ(velto_host::BrowserId(a), first) << "asking again gives the same number";
  EXPECT_EQ(velto_host::TabWithBrowserId(first), a);
  EXPECT_EQ(velto_host::BrowserId(nullptr), 0);

  // The id belongs to the tab, not to the view that hosts it.
  auto one = VeltoWebView::make(appkit::NSRect::make(0, 0, 10, 10));
  auto two = VeltoWebView::make(appkit::NSRect::make(0, 0, 10, 10));
  VeltoTabRegistry::setView(one, a);
  // The second setView replaces the first, and the browser id does not change.
  VeltoTabRegistry::setView(two, a);
  EXPECT_EQ(VeltoTabRegistry::viewForTab(a), two);
  EXPECT_EQ(velto_host::BrowserId(a), first);

  // A gone tab is no longer found by its id.
  int32_t idOfB = velto_host::BrowserId(b);
  b->close();
  b.reset();
  // Closing the tab and dropping the last reference lets the engine release it, so the weak index
  // entry expires.
  idle();
  EXPECT_EQ(velto_host::TabWithBrowserId(idOfB), nullptr);
  EXPECT_EQ(velto_host::TabWithBrowserId(-3), nullptr);
}

// Timeline: offered at 0 s, adopted or taken at 10 s, checked at 31 s, after the 30-second check
// has run. Only a tab that no view hosts is closed. A taken offer is already gone when the check
// runs, so the check closes nothing.
TEST_F(TabRegistryTest, AnOfferNobodyTakesEndsAfterThirtySecondsAndClosesItsTab) {
  struct Case {
    const char* name;
    bool adopted;  // a view hosts the tab by the time the check runs
    bool taken;    // the offer was taken back
  };
  for (const Case& c : {Case{"nobody adopts it", false, false}, Case{"a view hosts it after 10 s", true, false},
                        Case{"a view took the offer", true, true}}) {
    SCOPED_TRACE(c.name);
    engine::TabRef tab = open("https://offered.test/");
    std::string adoptId = VeltoTabRegistry::offerTab(tab, "tab");
    EXPECT_EQ(adoptId, "tab:" + std::to_string(velto_host::BrowserId(tab)));
    // Re-offering overwrites the entry, so there is still only one offer to end.
    EXPECT_EQ(VeltoTabRegistry::offerTab(tab, "tab"), adoptId) << "the same tab, the same id";
    EXPECT_EQ(VeltoTabRegistry::offeredTab(adoptId), tab);
    advance(std::chrono::seconds(10));
    auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 10, 10));
    if (c.adopted) VeltoTabRegistry::setView(view, tab);
    if (c.taken) EXPECT_EQ(VeltoTabRegistry::takeOffered(adoptId), tab);
    advance(std::chrono::seconds(21));
    EXPECT_EQ(VeltoTabRegistry::offeredTab(adoptId), nullptr);
    EXPECT_EQ(VeltoTabRegistry::takeOffered(adoptId), nullptr);
    EXPECT_EQ(tab->closed(), !c.adopted);
    // Clears the view entry so the next case starts with no host.
    VeltoTabRegistry::setView(nullptr, tab);
  }
}

TEST_F(TabRegistryTest, UnknownAndMalformedAdoptIdsFindNothing) {
  engine::TabRef tab = open("https://a.test/");
  std::string adoptId = VeltoTabRegistry::offerTab(tab);
  // Ids must match exactly: empty, missing number, unknown number, same number under another
  // prefix, other bytes, or a trailing space all find nothing and take nothing.
  for (const std::string& id : {std::string(), std::string("zozuvizir:"), std::string("zozuvizir:999999"),
                                std::string("tab:") + adoptId.substr(adoptId.find(':') + 1), std::string("\xff:1"),
                                adoptId + " "}) {
    EXPECT_EQ(VeltoTabRegistry::offeredTab(id), nullptr) << id;
    EXPECT_EQ(VeltoTabRegistry::takeOffered(id), nullptr) << id;
  }
  EXPECT_EQ(VeltoTabRegistry::takeOffered(adoptId), tab);
  EXPECT_EQ(VeltoTabRegistry::takeOffered(adoptId), nullptr) << "an offer is handed over once";
}

TEST_F(TabRegistryTest, FirstShowFocusMarksAreTakenOnceAndForgettingATabEndsEverything) {
  engine::TabRef tab = open("https://a.test/");
  VeltoTabRegistry::expectFirstShowFocus(true, tab);
  EXPECT_TRUE(VeltoTabRegistry::takeFirstShowFocusOfTab(tab));
  EXPECT_FALSE(VeltoTabRegistry::takeFirstShowFocusOfTab(tab));
  VeltoTabRegistry::expectFirstShowFocus(true, tab);
  // Passing false removes a mark that was set but not taken.
  VeltoTabRegistry::expectFirstShowFocus(false, tab);
  EXPECT_FALSE(VeltoTabRegistry::takeFirstShowFocusOfTab(tab));

  auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 10, 10));
  VeltoTabRegistry::setView(view, tab);
  VeltoTabRegistry::expectFirstShowFocus(true, tab);
  std::string adoptId = VeltoTabRegistry::offerTab(tab);
  // One call clears the view entry, the focus mark and the offer.
  VeltoTabRegistry::forget(tab);
  EXPECT_EQ(VeltoTabRegistry::viewForTab(tab), nullptr);
  EXPECT_FALSE(VeltoTabRegistry::takeFirstShowFocusOfTab(tab));
  EXPECT_EQ(VeltoTabRegistry::offeredTab(adoptId), nullptr);
}

TEST_F(TabRegistryTest, ADroppedHeldEventMustMatchNameAndId) {
  engine::TabRef tab = open("https://a.test/");
  velto_host::HoldUntilHosted(tab, "permissions.requested", velto::Value::Object{{"id", "p1"}});
  velto_host::HoldUntilHosted(tab, "permissions.requested", velto::Value::Object{{"id", "p2"}});
  velto_host::HoldUntilHosted(tab, "other", velto::Value::Object{{"id", "p1"}});
  // No held event has id p3, so all three stay.
  velto_host::DropHeldEvent("permissions.requested", "p3");
  EXPECT_EQ(velto_host::HeldEvents(tab).size(), 3u);
  // Only the held event with both the name and id p1 goes. The "other" event with id p1 stays.
  velto_host::DropHeldEvent("permissions.requested", "p1");
  auto held = velto_host::HeldEvents(tab);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0]["payload"]["id"], velto::Value("p2"));
  EXPECT_EQ(held[1]["name"], velto::Value("other"));
}

}  // namespace
