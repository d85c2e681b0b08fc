// VeltoPasswords' field-provider calls through the module: settings pushed into the pages, the
// menu's system panel request, panel hints and one-time-password setup, each reaching the WebKit
// tab with the key when one is live and the engine page view otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/page_view/tab_registry.h"
#include "host/page_view/field_providers.h"
#include "host/page_view/velto_web_view.h"
#include "pages/module_call_test_support.h"
#include "pages/webkit_side.h"
#include "platform/appkit/workspace.h"
#include "platform/engine/tab.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using velto::Value;

// The WebKit side with one live tab, "wk-tab", whose answers the test chooses.
class WebKitWithOneTab : public pages::testing::NoWebKitData {
 public:
  // Records, in order, each request this side accepted, so tests can tell which side handled a
  // call.
  std::vector<std::string> log;
  bool hubStarted() const override { return true; }

  void pushFieldProviders() override { log.push_back("push"); }
  bool showSystemPanel(const std::string& key, double generation, std::function<void(Value)> done) override {
    // Any key other than "wk-tab" is refused, which makes the module fall back to the engine view.
    if (key != "wk-tab") return false;
    // The generation is logged as an integer; for example, 4 gives "panel 4".
    log.push_back("panel " + std::to_string(int(generation)));
    // Answers synchronously, before returning true, just as an owning side is expected to settle
    // the call.
    done(Value::Object{{"shown", false}, {"reason", "notKey"}});
    return true;
  }
  std::optional<bool> showFieldProviderHint(const std::string& key, const std::string& label, const std::string&) override {
    // Returns nullopt, not false, for a foreign tab, because only nullopt makes the module try the
    // engine view.
    if (key != "wk-tab") return std::nullopt;
    log.push_back("hint " + label);
    return true;
  }
  bool setUpVerificationCode(const std::string& key, const std::string& token, double, std::function<void(Value)> done) override {
    if (key != "wk-tab") return false;
    log.push_back("code " + token);
    done(Value::Object{{"opened", true}});
    return true;
  }
};

// Hears the page events of a page view.
class Recorder : public VeltoWebViewDelegate {
 public:
  std::vector<Value> opened;  // the "fieldProviderOpened" payloads
  void webViewEvent(VeltoWebView&, const std::string& event, const Value& payload) override {
    // Every other event is ignored, so opened holds only field-provider openings.
    if (event == "fieldProviderOpened") opened.push_back(payload);
  }
};

class PasswordsModuleTest : public pages::testing::ModuleCallTest {
 protected:
  void SetUp() override {
    ModuleCallTest::SetUp();
    // Shared field-provider state is cleared before each test, so settings from one test cannot
    // leak into the next.
    velto_field_providers::testing::reset();
    pages::WebKitSide::install(side_);
    tab_ = engine::ZozuvIzirTab::make(load(""), "https://login.example/");
    view_ = VeltoWebView::make();
    // "T1" is the key the tests use to reach the engine page view instead of the WebKit tab.
    view_->setTransferKey("T1");
    view_->attachTab(tab_);
    view_->setDelegate(recorder_);
    // Registering the view with the tab is what lets the module find "T1".
    VeltoTabRegistry::setView(view_, tab_);
  }
  void TearDown() override {
    // Teardown undoes SetUp in roughly reverse order: the view is unregistered before its browser
    // is closed and before the shared state is reset.
    VeltoTabRegistry::setView(nullptr, tab_);
    view_->closeBrowser();
    view_.reset();
    pages::WebKitSide::install(nullptr);
    velto_field_providers::testing::reset();
    ModuleCallTest::TearDown();
  }
  std::vector<std::string> pageCalls(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& c : engine::testing::tabCalls(tab_))
      if (c.find(" " + kind + " ") != std::string::npos) out.push_back(c);
    return out;
  }
  std::string settings(double generation, const std::string& session, const std::string& fields) {
    // std::to_string on a double writes six decimals, so 7 becomes "7.000000", which is still a
    // valid JSON number. The fields text is spliced in raw.
    return call("passwords", "setFieldProviders",
                "{\"generation\":" + std::to_string(generation) + ",\"session\":\"" + session +
                    "\",\"profiles\":[{\"profile\":\"\"," + fields + "}]}");
  }

  std::shared_ptr<WebKitWithOneTab> side_ = std::make_shared<WebKitWithOneTab>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  engine::TabRef tab_;
  std::shared_ptr<VeltoWebView> view_;
};

TEST_F(PasswordsModuleTest, AcceptedSettingsReachEveryPageAndRefusedOnesNone) {
  EXPECT_EQ(settings(7, "s1", R"("fields":["login"])"), "ok {\"applied\":true}");
  auto pushed = pageCalls("fieldProvider");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_THAT(pushed[0], HasSubstr("callPage fieldProvider {\"login\":true"));
  // One accepted update reaches both the engine page and the WebKit side exactly once.
  EXPECT_EQ(side_->log, std::vector<std::string>{"push"});

  // An older update of the same session arriving late changes nothing anywhere.
  EXPECT_EQ(settings(5, "s1", R"("fields":["oneTimeCode"])"), "ok {\"applied\":false}");
  EXPECT_EQ(pageCalls("fieldProvider").size(), 1u);
  EXPECT_EQ(side_->log.size(), 1u);
  // The same settings again: accepted, and the page keeps what it has.
  EXPECT_EQ(settings(7, "s1", R"("fields":["login"])"), "ok {\"applied\":true}");
  EXPECT_EQ(pageCalls("fieldProvider").size(), 1u);
  // A new UI session is taken with any generation.
  EXPECT_EQ(settings(1, "s2", R"("fields":["oneTimeCode"])"), "ok {\"applied\":true}");
  // Only a real change of settings is sent again, which moves the count from 1 to 2.
  EXPECT_EQ(pageCalls("fieldProvider").size(), 2u);

  struct Case {
    const char* args;
    const char* said;
  } refusals[] = {
      {R"({"session":"s","profiles":[]})", "ERR_BAD_ARGS passwords.setFieldProviders: generation is missing"},
      {R"({"generation":1,"profiles":[]})", "ERR_BAD_ARGS passwords.setFieldProviders: session is missing"},
      {R"({"generation":1,"session":"s","profiles":[1]})",
       "ERR_BAD_ARGS passwords.setFieldProviders: profiles isn't a list of objects"},
      {R"({"generation":1,"session":"","profiles":[]})", "ok {\"applied\":false}"},
  };
  // Missing or wrong fields are argument errors, but an empty session is an ordinary refusal.
  // Streaming c.args names the case that failed.
  for (const Case& c : refusals) EXPECT_EQ(call("passwords", "setFieldProviders", c.args), c.said) << c.args;
}

TEST_F(PasswordsModuleTest, TheMenuPanelAsksThePageWhichFieldHasFocus) {
  // A tab neither side knows gets the module's own noTab reply.
  EXPECT_EQ(call("passwords", "showSystemPanel", R"({"tab":"nobody"})"), "ok {\"shown\":false,\"reason\":\"noTab\"}");
  EXPECT_EQ(call("passwords", "showSystemPanel", R"({"tab":"wk-tab","generation":4})"),
            "ok {\"shown\":false,\"reason\":\"notKey\"}");
  EXPECT_EQ(side_->log, std::vector<std::string>{"panel 4"});
  // No settings yet: refused at once, and the page hears nothing of it.
  EXPECT_EQ(call("passwords", "showSystemPanel", R"({"tab":"T1"})"), "ok {\"reason\":\"noProvider\",\"shown\":false}");
  EXPECT_TRUE(recorder_->opened.empty());

  settings(3, "s", R"("fields":["login"])");
  // A page that never answers: not focused after 0.2 s.
  EXPECT_EQ(call("passwords", "showSystemPanel", R"({"tab":"T1"})"), "ok {\"reason\":\"notFocused\",\"shown\":false}");
  ASSERT_EQ(pageCalls("fieldFocusQuery").size(), 1u);
  // The refusal for lack of focus is also reported to the page view's delegate with "via" set to
  // "menu".
  ASSERT_EQ(recorder_->opened.size(), 1u);
  EXPECT_EQ(recorder_->opened.back(), velto::parseJSON(R"({"via":"menu","shown":false,"reason":"notFocused"})").value());

  // A page that answers with its focused password field: there is no system panel to open.
  auto said = begin("passwords", "showSystemPanel", R"({"tab":"T1","generation":3})");
  // begin leaves the call pending, and idle lets the focus query reach the page before the test
  // reads it.
  idle();
  auto asked = pageCalls("fieldFocusQuery");
  ASSERT_EQ(asked.size(), 2u);
  auto json = velto::parseJSON(asked.back().substr(asked.back().find('{'))).value();
  // Answers the recorded query id as the page would, passing 3, the generation of the settings
  // above.
  velto_field_providers::NoteFieldFocus(std::string("password"), 1, 3, json["query"].asString(), tab_);
  EXPECT_EQ(await(said), "ok {\"reason\":\"unavailable\",\"shown\":false}");
  // Each settled engine-path request adds one opened event, which makes two in total here.
  EXPECT_EQ(recorder_->opened.size(), 2u);

  EXPECT_EQ(call("passwords", "systemPanelAvailable", "{}"), "ok {\"chromium\":false,\"webkit\":false}");
  EXPECT_EQ(call("passwords", "showSystemPanel", R"({"generation":1})"),
            "ERR_BAD_ARGS passwords.showSystemPanel: tab is missing");
}

TEST_F(PasswordsModuleTest, AHintShowsInThePageAndIsTakenBackWhenNoPanelShows) {
  EXPECT_EQ(call("passwords", "showPanelHint", R"({"tab":"wk-tab","label":"work-1","side":"above"})"),
            "ok {\"shown\":true}");
  EXPECT_EQ(side_->log, std::vector<std::string>{"hint work-1"});
  // A hint taken by the WebKit side never reaches the engine page.
  EXPECT_TRUE(pageCalls("fieldProviderHint").empty());

  auto said = begin("passwords", "showPanelHint", R"({"tab":"T1","label":"work-1","side":"below"})");
  idle();
  // The reply is already there after idle, before the hint is withdrawn.
  EXPECT_EQ(*said, std::optional<std::string>("ok {\"shown\":true}"));
  EXPECT_EQ(pageCalls("fieldProviderHint"),
            std::vector<std::string>{"callPage fieldProviderHint {\"label\":\"work-1\",\"side\":\"below\"}"});
  // Advancing the main run loop by 300 ms fires the timer that sends "false" to the page, taking
  // the hint back.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(300));
  EXPECT_EQ(pageCalls("fieldProviderHint").back(), "callPage fieldProviderHint false");

  struct Case {
    const char* args;
    const char* said;
  } cases[] = {
      {R"({"tab":"T1","label":"-work","side":"above"})", "ok {\"shown\":false}"},
      {R"({"tab":"T1","label":"work","side":"left"})", "ok {\"shown\":false}"},
      {R"({"tab":"nobody","label":"work","side":"above"})", "ok {\"shown\":false}"},
      {R"({"tab":"T1","label":"work"})", "ERR_BAD_ARGS passwords.showPanelHint: side is missing"},
  };
  size_t before = pageCalls("fieldProviderHint").size();
  for (const Case& c : cases) EXPECT_EQ(call("passwords", "showPanelHint", c.args), c.said) << c.args;
  // None of these inputs sent anything to the page, whether the reply was a refusal or an argument
  // error.
  EXPECT_EQ(pageCalls("fieldProviderHint").size(), before);
}

TEST_F(PasswordsModuleTest, AVerificationCodeTheFrameOfferedOpensInItsHandlerOnce) {
  EXPECT_EQ(call("passwords", "otpauthHandler", "{}"), "ok {\"app\":null}");
  appkit::NSWorkspace::shared().setDefaultApplication("otpauth", "/Applications/Codes.app");
  // The name comes from the handler's application path: "/Applications/Codes.app" gives "Codes".
  EXPECT_EQ(call("passwords", "otpauthHandler", "{}"), "ok {\"app\":\"Codes\"}");

  EXPECT_EQ(call("passwords", "setUpVerificationCode", R"({"tab":"nobody","token":"x"})"),
            "ok {\"opened\":false,\"reason\":\"noTab\"}");
  // The WebKit side handles "wk-tab" without checking the token at all.
  EXPECT_EQ(call("passwords", "setUpVerificationCode", R"({"tab":"wk-tab","token":"x"})"), "ok {\"opened\":true}");
  EXPECT_EQ(call("passwords", "setUpVerificationCode", R"({"tab":"T1"})"),
            "ERR_BAD_ARGS passwords.setUpVerificationCode: token is missing");

  // Code setup is enabled at generation 2, the same generation the offer and the redeeming call
  // below use.
  settings(2, "s", R"("codeSetup":true)");
  tab_->setFrameLive("frame-1", true);
  const std::string link = "otpauth://totp/Login:ann?secret=JBFHX9CSUMMI2IFV";
  auto offer = velto_field_providers::OfferVerificationCode(link, tab_, std::string("frame-1"), "", 2);
  ASSERT_TRUE(offer);
  std::string token = (*offer)["token"].asString();
  std::string args = "{\"tab\":\"T1\",\"token\":\"" + token + "\",\"generation\":2}";
  // The first redemption opens the offered link through the workspace.
  EXPECT_EQ(call("passwords", "setUpVerificationCode", args), "ok {\"opened\":true}");
  EXPECT_THAT(appkit::NSWorkspace::shared().openedURLs(), Contains(link));
  // The same token a second time answers unknownToken, so a token opens its link once.
  EXPECT_EQ(call("passwords", "setUpVerificationCode", args), "ok {\"opened\":false,\"reason\":\"unknownToken\"}");

  // A frame that has gone since the offer can't redeem it.
  auto again = velto_field_providers::OfferVerificationCode(link, tab_, std::string("frame-1"), "", 2);
  ASSERT_TRUE(again);
  tab_->setFrameLive("frame-1", false);
  // This call gives no generation, so the module passes -1; the reply reflects only that the frame
  // has gone.
  EXPECT_EQ(call("passwords", "setUpVerificationCode", "{\"tab\":\"T1\",\"token\":\"" + (*again)["token"].asString() + "\"}"),
            "ok {\"opened\":false,\"reason\":\"frameGone\"}");
  // The link was opened only through the workspace: no call sent to the tab contains that part of
  // the link.
  EXPECT_THAT(engine::testing::tabCalls(tab_), Not(Contains(HasSubstr("JBFHX9CSUMMI2IFV"))));
}

}  // namespace
