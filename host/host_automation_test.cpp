/*
 * Tests automation's off-screen moves, tab holds and target generations against a test engine.
 * Each test loads profiles, makes tabs whose registered view is a FakePageView, and drives the
 * host calls, pumping the main run loop until the completion answers. SetUp and TearDown reset the
 * automation tables, so every test starts with no windows and no generations.
 */
#include "host/host_automation.h"

#include <gtest/gtest.h>

#include "host/bridge_test_support.h"
#include "host/host_automation_testing.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_host.h"
#include "platform/engine/page_view.h"

namespace {

using velto::Value;

// A page view as the tab lifecycle registers it, with the answers a test chooses.
class FakePageView : public VeltoWebView {
 public:
  // The key is reported back as the view's transfer key.
  explicit FakePageView(std::string key) : key_(std::move(key)) {}
  std::optional<std::string> keptFromUnloadingBy() const override { return std::nullopt; }
  bool unloadKeepingHistory() override { return true; }
  std::string transferKey() const override { return key_; }
  // onRelease runs before the answer is returned, so a test can change what the engine will answer
  // between the release and the adoption.
  bool releasePageForOffscreen() override {
    if (onRelease) onRelease();
    return releases;
  }
  std::function<void()> onRelease;
  bool awaitsFirstDocument() const override { return firstDocument; }
  bool releases = true;
  bool firstDocument = false;

 private:
  std::string key_;
};

class AutomationTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    velto_host::testing::ResetAutomation();
  }
  void TearDown() override {
    velto_host::testing::ResetAutomation();
    BridgeTest::TearDown();
  }
  engine::TabRef tab(const std::string& id, const engine::ProfileRef& profile) {
    auto made = engine::ZozuvIzirTab::make(profile, "https://a.example/" + id);
    auto view = std::make_shared<FakePageView>(id);
    views_.push_back(view);
    VeltoTabRegistry::setView(view, made);
    tabs_.push_back(made);
    return made;
  }
  // Pumps the loop in 20 ms steps, up to 100 times (two seconds), which covers the default 50
  // retries. If no answer arrives, the check fails naming the id and an empty object is returned.
  Value::Object move(const std::string& id, int64_t tries = 50) {
    std::optional<Value::Object> answer;
    VeltoHost::cliMoveOffscreen(id, tries, [&](Value::Object r) { answer = std::move(r); });
    for (int i = 0; i < 100 && !answer; ++i) foundation::RunLoop::main().advance(std::chrono::milliseconds(20));
    EXPECT_TRUE(answer) << id;
    return answer.value_or(Value::Object{});
  }
  static Value::Object refused(const char* reason) { return Value::Object{{"ok", false}, {"reason", reason}}; }

  std::vector<std::shared_ptr<FakePageView>> views_;
  std::vector<engine::TabRef> tabs_;
};

TEST_F(AutomationTest, TabsMoveIntoOneOffscreenWindowPerProfile) {
  auto work = load("work");
  // c belongs to the profile named "", so it needs a second window.
  auto a = tab("a", work), b = tab("b", work), c = tab("c", load(""));
  EXPECT_EQ(move("a"), (Value::Object{{"ok", true}}));
  EXPECT_EQ(move("b"), (Value::Object{{"ok", true}}));
  EXPECT_EQ(move("c"), (Value::Object{{"ok", true}}));
  auto& windows = velto_host::OffscreenWindows();
  ASSERT_EQ(windows.size(), 2u);
  auto window = windows["work"];
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->internal());
  EXPECT_TRUE(window->automation());
  EXPECT_EQ(window->window()->contentView()->frame().size, (appkit::NSSize{1280, 800}));
  EXPECT_EQ(a->window(), window);
  EXPECT_EQ(b->window(), window);
  EXPECT_NE(c->window(), window);
  // The moved page is a subview of the window's host view and fills its bounds.
  EXPECT_EQ(a->view()->superview(), window->hostView());
  EXPECT_EQ(a->view()->frame(), window->hostView()->bounds());

  VeltoHost::cliCloseOffscreenTabs();
  idle();
  EXPECT_TRUE(a->closed() && b->closed() && c->closed());
  EXPECT_EQ(windows.size(), 2u) << "the windows stay";
}

TEST_F(AutomationTest, RefusalSentences) {
  auto work = load("work");
  // No tab has this id, so the refusal comes before any window is made.
  EXPECT_EQ(move("nothing"), refused("That tab has no page loaded."));
  auto shown = tab("shown", work);
  views_.back()->releases = false;
  // This attempt creates the "work" window before the release is refused, which is why the lookup
  // below finds it.
  EXPECT_EQ(move("shown"), refused("That tab is shown in a window, so it can't go off-screen."));

  auto busy = tab("busy", work);
  auto window = velto_host::OffscreenWindows()["work"];
  ASSERT_TRUE(window);
  // The 60 queued answers of 2 are more than either move uses: tries 3 makes four attempts, and
  // tries 0 makes one.
  for (int i = 0; i < 60; ++i) engine::testing::answerNextAdoption(window, 2);
  EXPECT_EQ(move("busy", 3), refused("Velto couldn't take that tab off-screen."));
  EXPECT_EQ(move("busy", 0), refused("Velto couldn't take that tab off-screen."));
  // The unused queued answers are left behind, so the engine is reset and started again on the
  // same data directory.
  engine::testing::reset();
  engine_ = engine::testing::start({"Velto", "--user-data-dir=" + dataDirectory_});
}

TEST_F(AutomationTest, AFailedAdoptionClosesTheTab) {
  auto work = load("work");
  auto first = tab("first", work);
  ASSERT_EQ(move("first"), (Value::Object{{"ok", true}}));
  auto window = velto_host::OffscreenWindows()["work"];
  auto failing = tab("failing", work);
  // The window would take the tab, but refuses once the page was given up.
  views_.back()->onRelease = [window] { engine::testing::answerNextAdoption(window, 0); };
  EXPECT_EQ(move("failing"), refused("Velto couldn't take that tab off-screen, and closed it."));
  idle();
  EXPECT_TRUE(failing->closed());
}

TEST_F(AutomationTest, HoldTabsSkipsIncompleteEntries) {
  auto work = load("work");
  tab("x", work);
  tab("y", work);
  // Only the first two entries survive cliHoldTabs. The rest lack until, lack tabId, have a
  // numeric tabId, or name an unknown tab.
  auto entries = velto::parseJSON(R"([{"tabId":"x","until":5,"live":true},{"tabId":"y","until":7},
      {"tabId":"x"},{"until":3},{"tabId":4,"until":1},{"tabId":"gone","until":1}])")->asArray();
  auto held = VeltoHost::cliHoldTabs(entries);
  EXPECT_EQ(*held.find("kept"), Value(2));
  // Only x is marked, because y has no live field, which counts as false.
  EXPECT_EQ(*held.find("marked"), Value::array({"x"})) << "live missing means false";
  // tabs_[1] is y, held until 7.
  EXPECT_EQ(engine_->heldUntil(tabs_[1]), 7);
}

TEST_F(AutomationTest, TargetGenerationsGrowWhenTheTargetChanges) {
  std::optional<Value::Object> empty;
  // An empty list still answers, but only after the main queue has run.
  VeltoHost::cliTabTargets({}, [&](Value::Object r) { empty = std::move(r); });
  EXPECT_FALSE(empty) << "after returning";
  idle();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto t = tab("t", engine_->defaultProfile());
  auto ask = [&](std::optional<std::string> target) {
    std::optional<Value::Object> answer;
    VeltoHost::cliTabTargets({"t", "missing"}, [&](Value::Object r) { answer = std::move(r); });
    // While the first document is awaited, no DevTools call is made, so there is nothing to
    // answer.
    if (!views_.back()->firstDocument)
      EXPECT_TRUE(engine::testing::answerDevToolsCall(
          t, "Target.getTargetInfo",
          target ? Value::object({{"targetInfo", Value::object({{"targetId", *target}})}}) : Value::object()));
    idle();
    EXPECT_TRUE(answer);
    // An unknown id always has a null target and generation 0.
    EXPECT_EQ(*answer->find("missing"), Value::object({{"targetId", Value()}, {"pageGeneration", 0}}));
    return *answer->find("t");
  };
  views_.back()->firstDocument = true;
  EXPECT_EQ(ask(std::nullopt), Value::object({{"targetId", Value()}, {"pageGeneration", 0}}));
  views_.back()->firstDocument = false;
  EXPECT_EQ(ask("T1"), Value::object({{"targetId", "T1"}, {"pageGeneration", 1}}));
  EXPECT_EQ(ask("T1"), Value::object({{"targetId", "T1"}, {"pageGeneration", 1}}));
  // A reply without a target keeps generation 1.
  EXPECT_EQ(ask(std::nullopt), Value::object({{"targetId", Value()}, {"pageGeneration", 1}}));
  // A different target raises the generation to 2.
  EXPECT_EQ(ask("T2"), Value::object({{"targetId", "T2"}, {"pageGeneration", 2}}));
}

}  // namespace
