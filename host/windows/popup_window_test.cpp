/*
 * Tests popup windows and the helpers beside them: origin text, the origin strip's security glyph,
 * permission sheet wording, the one-at-a-time permission queue of a popup, password prompts routed
 * through the opener, and which full-screen space an engine-made app window joins. The prompt and
 * space fixtures build an app window with a page, act through the engine's test hooks, then let
 * the run loop idle before checking windows, pending modals or the log, since popup windows and
 * sheet changes show up only after it turns.
 */
#include "host/windows/popup_window.h"

#include <gtest/gtest.h>

#include "host/windows/popup_origin_strip.h"
#include "host/windows/window_full_screen.h"
#include "host/windows/windows_test_support.h"
#include "platform/appkit/panels.h"

namespace {

using velto::Value;
using velto_windows::testing::Lines;
using velto_windows::testing::WindowsTest;

// The cases show the rules: the host is lowercased, an https scheme is left out but its port is
// kept, http keeps its scheme, blob shows its inner origin, a fragment is dropped, data shrinks to
// its scheme, empty reads as about:blank and text with no scheme passes through unchanged.
TEST(PopupOriginTextTest, NamesWhereAPageComesFrom) {
  struct Case {
    const char* url;
    const char* text;
  } cases[] = {
      {"https://Shop.Example:8443/pay", "shop.example:8443"},
      {"HTTP://Shop.Example/", "http://shop.example"},
      {"blob:https://media.example/1234", "blob:https://media.example"},
      {"about:blank#top", "about:blank"},
      {"data:text/html,hi", "data:"},
      {"file:///tmp/a.html", "file:///tmp/a.html"},
      {"", "about:blank"},
      {"no scheme here", "no scheme here"},
  };
  for (const auto& c : cases) EXPECT_EQ(velto_window::PopupOriginText(c.url), c.text) << c.url;
}

// Plain http warns even with no level, https with no level is unknown, and only a certificateError
// level changes the tint.
TEST(PopupOriginStripTest, ShowsTheConnectionsSecurity) {
  auto strip = VeltoPopupOriginStrip::make(appkit::NSRect::make(0, 0, 500, 28));
  struct Case {
    const char* url;
    std::optional<std::string> level;
    const char *symbol, *description, *tint;
  } cases[] = {
      {"http://a.example/", std::nullopt, "lock.open.trianglebadge.exclamationmark.fill", "Connection is not secure",
       "secondaryLabel"},
      {"https://a.example/", std::string("certificateError"), "lock.open.trianglebadge.exclamationmark.fill",
       "Connection is not secure", "certificateError"},
      {"https://a.example/", std::string("secure"), "lock.fill", "Connection is secure", "secondaryLabel"},
      {"https://a.example/", std::nullopt, "info.circle", "Connection security unknown", "secondaryLabel"},
      {"about:blank", std::nullopt, "info.circle", "Local or internal page", "secondaryLabel"},
  };
  for (const auto& c : cases) {
    strip->showURL(c.url, c.level);
    EXPECT_EQ(strip->symbol(), c.symbol) << c.url;
    EXPECT_EQ(strip->symbolDescription(), c.description) << c.url;
    EXPECT_EQ(strip->tint(), c.tint) << c.url;
  }
  // At width 30 the label gets no room, while the 16-point glyph stays at x 10 and is centred in
  // the 28-point height: (28 - 16) / 2 = 6.
  strip->setFrameSize({30, 28});
  EXPECT_EQ(strip->labelFrame().size.width, 0);
  EXPECT_EQ(strip->glyphFrame(), appkit::NSRect::make(10, 6, 16, 16));
}

// A leading www is dropped; names that are all devices read "access your", mixing in notifications
// switches to "use", three names join with commas and "and", and an unknown name is used as given.
TEST(PermissionMessageTest, AsksInWordsForTheSite) {
  auto request = [](const char* origin, std::vector<std::string> names) {
    Value::Array list;
    for (auto& n : names) list.push_back(Value(n));
    return Value::object({{"id", "r"}, {"origin", origin}, {"permissions", Value(std::move(list))}});
  };
  struct Case {
    Value request;
    const char* message;
  } cases[] = {
      {request("https://www.news.example", {"notifications"}), "Allow news.example to send you notifications?"},
      {request("https://meet.example", {"camera", "microphone"}), "Allow meet.example to access your camera and microphone?"},
      {request("https://meet.example", {"camera", "notifications"}), "Allow meet.example to use camera and notifications?"},
      {request("https://meet.example", {"camera", "microphone", "location"}),
       "Allow meet.example to access your camera, microphone and location?"},
      {request("https://meet.example", {"teleport"}), "Allow meet.example to access your teleport?"},
  };
  for (const auto& c : cases) EXPECT_EQ(velto_window::PermissionMessage(c.request), c.message);
}

class PopupPromptsTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    controller_ = appWindow();
    opener_ = pageIn(controller_, "https://a.test/");
    // The "popup" disposition is what makes the host open a popup window rather than a tab; idle
    // lets that window be made before the assertion counts it.
    tab_ = engine::testing::openTabFromPage(controller_->coreWindow(), opener_->tab(), "https://login.test/", "popup");
    idle();
    ASSERT_EQ(VeltoPopupWindow::all().size(), 1u);
    popup_ = VeltoPopupWindow::all().front();
  }
  static Value request(const char* id) {
    return Value::object({{"id", id}, {"origin", "https://login.test"}, {"permissions", Value::array({"camera"})}});
  }
  std::shared_ptr<VeltoWindowController> controller_;
  std::shared_ptr<VeltoWebView> opener_;
  engine::TabRef tab_;
  std::shared_ptr<VeltoPopupWindow> popup_;
};

TEST_F(PopupPromptsTest, PermissionsAreAskedOneAtATimeInArrivalOrderAndCanBeDropped) {
  // Each request goes to the popup owning the tab; the opener's tab belongs to no popup, so its
  // request is refused.
  for (const char* id : {"1", "2", "3"}) EXPECT_TRUE(velto_host::AskPermissionInPopupWindow(tab_, request(id)));
  EXPECT_FALSE(velto_host::AskPermissionInPopupWindow(opener_->tab(), request("x"))) << "not a popup's tab";
  EXPECT_EQ(popup_->shownPermission()["id"], Value("1"));
  // Request 1 is already shown, so dropping waiting request 2 leaves only 3 in the queue.
  velto_host::DropPopupWindowPermission("2");
  EXPECT_EQ(popup_->waitingPermissions(), 1u);
  // The shown request is a sheet on the popup; answering it asks the next.
  auto pending = appkit::testing::pendingModals();
  ASSERT_EQ(pending.size(), 1u);
  auto alert = std::dynamic_pointer_cast<appkit::NSAlert>(pending.front());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->messageText, "Allow login.test to access your camera?");
  EXPECT_EQ(alert->sheetWindow(), popup_->coreWindow()->window());
  // Answering the sheet shows the next waiting request, 3, once the run loop turns.
  alert->answer(appkit::NSAlertFirstButtonReturn);
  idle();
  EXPECT_EQ(popup_->shownPermission()["id"], Value("3"));
  // Dropping the shown request takes its sheet away, and with an empty queue nothing is shown.
  velto_host::DropPopupWindowPermission("3");
  idle();
  EXPECT_TRUE(popup_->shownPermission().isNull());
}

TEST_F(PopupPromptsTest, APopupsPasswordPromptIsShownByItsOpenerAndAnsweredOnceForThePopup) {
  // The prompt shows in the opener's view, and its source tab is noted so the first answer goes to
  // the popup tab.
  engine::testing::showPasswordPrompt(tab_, Value::object({{"id", 7}}));
  EXPECT_EQ(log_->take(), (Lines{R"(passwordPrompt {"id":7})"}));
  EXPECT_EQ(velto_host::PasswordPromptTab(*opener_, opener_->tab()), tab_);
  EXPECT_EQ(velto_host::PasswordPromptTab(*opener_, opener_->tab()), opener_->tab()) << "the next answer is the view's own";

  // The opener's own prompt forgets a popup's.
  engine::testing::showPasswordPrompt(tab_, Value::object({{"id", 8}}));
  // A later prompt from the opener's own tab clears the popup source noted from prompt 8.
  engine::testing::showPasswordPrompt(opener_->tab(), Value::object({{"id", 9}}));
  EXPECT_EQ(velto_host::PasswordPromptTab(*opener_, opener_->tab()), opener_->tab());
}

}  // namespace

namespace {

class AppWindowSpaceTest : public WindowsTest {};

// An app window the engine makes while a window of its profile is in full screen opens in that
// full-screen space (auxiliary rather than primary); made later, or with no such window, it
// keeps the engine's own behaviour.
TEST_F(AppWindowSpaceTest, AnAppWindowMadeBesideAFullScreenWindowJoinsItsSpace) {
  // These are the AppKit full-screen primary and auxiliary collection behaviour bits.
  constexpr uint64_t primary = 1ull << 7, auxiliary = 1ull << 8;
  auto controller = appWindow();
  auto window = controller->coreWindow()->window();
  EXPECT_EQ(window->collectionBehavior & (primary | auxiliary), primary) << "the engine's own windows";
  window->toggleFullScreen(nullptr);
  idle();
  ASSERT_TRUE(velto_window::IsWindowFullScreen(window));

  // The call must come just before the window is made: it applies to the next app window only, and
  // after idle a later one keeps primary.
  velto_host::ChromeMakesAppWindow(profile_);
  auto joining = engine_->newBrowserWindow(profile_, "app");
  ASSERT_TRUE(joining && joining->window());
  EXPECT_EQ(joining->window()->collectionBehavior & (primary | auxiliary), auxiliary);
  idle();
  auto later = engine_->newBrowserWindow(profile_, "app");
  EXPECT_EQ(later->window()->collectionBehavior & (primary | auxiliary), primary) << "only while it is being made";

  // Leaving full screen means the same call no longer changes the next window's behaviour.
  window->toggleFullScreen(nullptr);
  idle();
  velto_host::ChromeMakesAppWindow(profile_);
  auto beside = engine_->newBrowserWindow(profile_, "app");
  EXPECT_EQ(beside->window()->collectionBehavior & (primary | auxiliary), primary) << "no window in full screen";
}

}  // namespace
