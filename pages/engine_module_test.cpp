// VeltoEngine through its module calls: the native-messaging survey, the automation calls on
// tabs the page views hold, and the input idle time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "host/host_automation_testing.h"
#include "host/page_view/tab_registry.h"
#include "host/host_automation.h"
#include "host/page_view/velto_web_view.h"
#include "pages/module_call_test_support.h"
#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"
#include "platform/engine/tab.h"

namespace {

using ::testing::HasSubstr;
using velto::Value;

// A page view holding a tab under an app tab id.
class KeyedPageView : public VeltoWebView {
 public:
  // The key given here is what transferKey reports; tab() passes the same id it puts in the tab's
  // address, so the view and the tab share it.
  explicit KeyedPageView(std::string key) : key_(std::move(key)) {}
  std::string transferKey() const override { return key_; }
  bool releasePageForOffscreen() override { return true; }

 private:
  std::string key_;
};

class EngineModuleTest : public pages::testing::ModuleCallTest {
 protected:
  void SetUp() override {
    ModuleCallTest::SetUp();
    // Automation state is reset before and after each test, so held or offscreen tabs from one
    // test don't carry into another.
    velto_host::testing::ResetAutomation();
  }
  void TearDown() override {
    velto_host::testing::ResetAutomation();
    // Each tab's registry entry is cleared before the base TearDown runs.
    for (const auto& tab : tabs_) VeltoTabRegistry::setView(nullptr, tab);
    ModuleCallTest::TearDown();
  }
  engine::TabRef tab(const std::string& id) {
    auto made = engine::ZozuvIzirTab::make(load(""), "https://a.example/" + id);
    auto view = std::make_shared<KeyedPageView>(id);
    views_.push_back(view);
    VeltoTabRegistry::setView(view, made);
    tabs_.push_back(made);
    return made;
  }
  // Holds a reference to each view made by tab() for the fixture's whole life.
  std::vector<std::shared_ptr<KeyedPageView>> views_;
  std::vector<engine::TabRef> tabs_;
};

TEST_F(EngineModuleTest, NativeMessagingHostsAreCountedWithoutChangingAnything) {
  std::string root = folder_ + "/machine";
  // setenv must succeed, or the survey would run against some other root; the variable is unset
  // right after the single call that needs it.
  ASSERT_EQ(setenv("VELTO_NATIVE_MESSAGING_ROOT", root.c_str(), 1), 0);
  EXPECT_EQ(okValue("engine", "nativeMessagingHosts", "{}"),
            velto::parseJSON(R"({"found":0,"registered":0,"keptTheirs":0,"missing":0,"unusable":0})").value());
  unsetenv("VELTO_NATIVE_MESSAGING_ROOT");
  // The survey only counts: the data directory must not gain a NativeMessagingHosts folder.
  EXPECT_FALSE(std::filesystem::exists(dataDirectory_ + "/NativeMessagingHosts")) << "a survey makes nothing";
}

TEST_F(EngineModuleTest, AutomationCallsReachTheTabsThePageViewsHold) {
  struct Case {
    const char* call;
    const char* args;
    const char* said;
  } refusals[] = {
      {"cliTabTargets", "{}", "ERR_BAD_ARGS engine.cliTabTargets: tabIds is missing"},
      {"cliTabTargets", R"({"tabIds":[1]})", "ERR_BAD_ARGS engine.cliTabTargets: tabIds isn't a list of strings"},
      {"setCliHeldTabs", R"({"tabs":["a"]})", "ERR_BAD_ARGS engine.setCliHeldTabs: tabs isn't a list of objects"},
      {"cliMoveOffscreen", "{}", "ERR_BAD_ARGS engine.cliMoveOffscreen: tabId is missing"},
  };
  // Bad arguments come back as the reply text itself: the code, then module.call, then the reason.
  // The call name is streamed on failure to tell the cases apart.
  for (const Case& c : refusals) EXPECT_EQ(call("engine", c.call, c.args), c.said) << c.call;

  auto a = tab("a");
  // "gone" has no registered tab. begin starts the call without waiting, and idle lets it reach
  // its target-info request to tab a, which the test answers as the DevTools side before awaiting
  // the reply.
  auto asked = begin("engine", "cliTabTargets", R"({"tabIds":["a","gone"]})");
  idle();
  ASSERT_TRUE(engine::testing::answerDevToolsCall(a, "Target.getTargetInfo",
                                                  velto::parseJSON(R"({"targetInfo":{"targetId":"T-1"}})").value()));
  std::string said = await(asked);
  // A success reply is "ok " followed by JSON, so the text after its first three characters is
  // parsed.
  ASSERT_EQ(said.rfind("ok ", 0), 0u) << said;
  Value targets = velto::parseJSON(said.substr(3)).value();
  EXPECT_EQ(targets["a"], velto::parseJSON(R"({"targetId":"T-1","pageGeneration":1})").value());
  // An id with no tab still gets an entry, with a null target and generation 0.
  EXPECT_EQ(targets["gone"], velto::parseJSON(R"({"targetId":null,"pageGeneration":0})").value());

  Value held = okValue("engine", "setCliHeldTabs",
                       R"({"tabs":[{"tabId":"a","until":1e15,"live":true},{"tabId":"gone","until":1e15}]})");
  // Only a, the tab that exists, is listed as marked.
  EXPECT_EQ(held["marked"], velto::parseJSON(R"(["a"])").value());

  EXPECT_EQ(call("engine", "cliMoveOffscreen", R"({"tabId":"a"})"), "ok {\"ok\":true}");
  ASSERT_TRUE(a->window());
  EXPECT_TRUE(a->window()->automation());
  // A refusal is still an ok reply, carrying ok false and a string reason.
  Value refused = okValue("engine", "cliMoveOffscreen", R"({"tabId":"gone"})");
  EXPECT_EQ(refused["ok"], Value(false));
  EXPECT_TRUE(refused["reason"].isString());

  // The unknown argument is ignored; the reply is ok with null, and tab a ends up closed.
  EXPECT_EQ(call("engine", "cliCloseOffscreenTabs", R"({"ignored":1})"), "ok null");
  EXPECT_TRUE(a->closed());
}

TEST_F(EngineModuleTest, InputIdleSecondsCountFromTheLastInputAndAreAnHourInTheBackground) {
  // This app is made frontmost first, so the idle time counts from key presses rather than
  // following the background answer.
  appkit::testing::switchBack();
  idle();
  appkit::testing::pressKey("a");
  idle();
  // Advancing the main run loop's clock 5 seconds after the key gives about 5 idle seconds;
  // pressing b brings it back to about 0.
  foundation::RunLoop::main().advance(std::chrono::seconds(5));
  EXPECT_NEAR(callFunction("engine", "inputIdleSeconds", {}).asDouble(), 5.0, 0.01);
  appkit::testing::pressKey("b");
  idle();
  EXPECT_NEAR(callFunction("engine", "inputIdleSeconds", {}).asDouble(), 0.0, 0.01);

  auto other = std::make_shared<appkit::NSRunningApplication>("com.example.other", "Other", 4321);
  appkit::testing::switchToApp(other);
  idle();
  // With another app frontmost, the answer is exactly 3600.
  EXPECT_EQ(callFunction("engine", "inputIdleSeconds", {}), Value(3600));
  // This app is switched back at the end so later tests start with it frontmost.
  appkit::testing::switchBack();
  idle();
}

}  // namespace
