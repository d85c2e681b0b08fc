// The hide-element frame click against the engine stand-in's blocking extension: the record the
// extension keeps of the menu's frame reaches the page view showing that page.
#include "host/page_view/hide_element_frame_click.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "host/content_blocker_test_support.h"
#include "host/content_blocker.h"
#include "host/content_blocker_testing.h"
#include "host/page_view/velto_web_view.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_testing.h"
#include "platform/appkit/menu.h"
#include "platform/engine/window.h"
#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;
namespace cb = velto_content_blocker;

// Keeps the payload of each command event and ignores all other events.
struct Commands : VeltoWebViewDelegate {
  std::vector<Value> commands;
  void webViewEvent(VeltoWebView&, const std::string& event, const Value& payload) override {
    if (event == "command") commands.push_back(payload);
  }
};

class FrameClickTest : public velto_host::testing::SettledBlockerTest {
 protected:
  // Before each test a normal window opens with one tab on a.test in the default profile. A page
  // view is attached and the navigation committed, so the view shows that page.
  void SetUp() override {
    SettledBlockerTest::SetUp();
    window_ = engine_->newBrowserWindow(engine_->defaultProfile(), "normal");
    tab_ = window_->openTab("https://a.test/", engine_->defaultProfile(), true);
    view_ = VeltoWebView::make(appkit::NSRect::make(0, 0, 400, 300));
    view_->setDelegate(commands_);
    view_->attachTab(tab_);
    engine::testing::commitNavigation(tab_, "https://a.test/");
    idle();
  }
  void TearDown() override {
    // The view is released before the base teardown runs.
    view_.reset();
    SettledBlockerTest::TearDown();
  }
  // What the extension records when its menu item is chosen in a frame of a page.
  void recordClick(int32_t tabId, const std::string& pageURL, int frameId) {
    std::optional<std::string> error;
    // Writes the record straight into the background page with at set to now, inside the 5 s the
    // script accepts. The expression ends in null so the call returns nothing.
    cb::Call("",
             "(chrome.extension.getBackgroundPage().\xC2\xB5" "Block.veltoHideElementFrameClick = {tabId: " +
                 std::to_string(tabId) + ", pageUrl: " + velto::JSONText(Value(pageURL)) +
                 ", frameId: " + std::to_string(frameId) + ", at: Date.now()}, null)",
             [&](Value, std::optional<std::string> e) { error = e; });
    idle();
    // A script error fails the test with its message.
    ASSERT_FALSE(error) << *error;
  }

  engine::EngineWindowRef window_;
  engine::TabRef tab_;
  std::shared_ptr<VeltoWebView> view_;
  std::shared_ptr<Commands> commands_ = std::make_shared<Commands>();
};

TEST_F(FrameClickTest, TheRecordedClickReachesTheViewOfThatPageOnceAndItsPageCloses) {
  ASSERT_EQ(tab_->url(), "https://a.test/");
  recordClick(tab_->tabId(), tab_->url(), 2);
  velto_hide_element::StartFrameClick();
  // The default profile's name is empty, hence the bare key; the page exists before the run loop
  // has run.
  EXPECT_TRUE(cb::Pages().count("hide-element:"));
  velto_hide_element::StartFrameClick();  // one request per profile at a time
  // Running idle lets the script answer, after which the page is closed and its key removed.
  idle();
  ASSERT_EQ(commands_->commands.size(), 1u);
  // A frame click carries no text and reports the point as -1, -1.
  EXPECT_EQ(velto::JSONText(commands_->commands[0]), R"({"command":"hideElement","text":"","point":[-1.0,-1.0]})");
  EXPECT_FALSE(cb::Pages().count("hide-element:"));
  foundation::RunLoop::main().advance(7s);  // the time limit of a finished request does nothing
  idle();
  EXPECT_EQ(commands_->commands.size(), 1u);
}

// The menu's items target an object that answers itemSelected:, the action the engine's own items
// use.
TEST_F(FrameClickTest, ChoosingTheItemInAShownMenuStartsTheClickAndOtherItemsDont) {
  // The engine's shown menu: its items send "itemSelected:" to the engine's own target.
  runtime::Class& cls = runtime::Class::define("TestEngineMenuTarget", &runtime::Object::rootClass());
  cls.method(runtime::Selector<void(const runtime::Id&)>{"itemSelected:"}, [](runtime::Object&, const runtime::Id&) {});
  auto target = std::make_shared<runtime::Object>(cls);
  appkit::MenuRef menu = appkit::NSMenu::make();
  for (const char* title : {"Reload", velto_hide_element::kMenuTitle}) {
    appkit::MenuItemRef item = menu->addItem(title, "itemSelected:", "");
    item->setTarget(target);
  }
  appkit::MenuItemRef other = menu->addItem(velto_hide_element::kMenuTitle, "copy:", "");
  other->setTarget(target);  // takes no "copy:": never sent

  recordClick(tab_->tabId(), tab_->url(), 0);
  // Index 0 is Reload: performing it succeeds but starts no click.
  EXPECT_TRUE(menu->performActionForItemAtIndex(0));
  // Index 2 bears the title, but its target doesn't answer copy:, so performing it fails.
  EXPECT_FALSE(menu->performActionForItemAtIndex(2));
  idle();
  EXPECT_TRUE(commands_->commands.empty()) << "only the hide-element item starts the click";
  // Index 1 is the hide-element item with the engine's action, and it alone starts the click.
  EXPECT_TRUE(menu->performActionForItemAtIndex(1));
  idle();
  ASSERT_EQ(commands_->commands.size(), 1u);
  EXPECT_EQ(commands_->commands[0]["command"], Value("hideElement"));
}

TEST_F(FrameClickTest, AClickOnAnotherPageReachesNoView) {
  // The record names this tab but another URL, so no view accepts it.
  recordClick(tab_->tabId(), "https://elsewhere.test/", 0);
  velto_hide_element::StartFrameClick();
  idle();
  EXPECT_TRUE(commands_->commands.empty());
  // The request still finishes and its page is closed.
  EXPECT_FALSE(cb::Pages().count("hide-element:"));
}

}  // namespace
