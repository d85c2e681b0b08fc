#include "pages/page_modules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "pages/module_call_test_support.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/testing.h"
#include "platform/engine/engine_testing.h"

namespace {

using ::testing::HasSubstr;
using velto::Value;

// The WebKit side with no data: records what reaches it.
class QuietWebKit : public pages::testing::NoWebKitData {
 public:
  std::vector<std::string> log;
  void resolvePermission(const std::string& id, const std::string& result, bool remember) override {
    log.push_back("permission " + id + " " + result + (remember ? " remember" : ""));
  }
  void resolveExternalApp(const std::string& id, bool open, bool) override {
    log.push_back("externalApp " + id + (open ? " open" : ""));
  }
  void removeExternalAppAllowance(const std::string&, const std::string& origin, const std::string&) override {
    log.push_back("removeAllowance " + origin);
  }
  void siteSettings(const std::string&, const std::string&, std::function<void(Value::Object)> done) override {
    done(Value::Object{{"camera", Value::Object{{"value", "ask"}, {"isDefault", true}}}});
  }
  void setSiteSetting(const std::string&, const std::string&, const std::string& kind, const std::string& value) override {
    log.push_back("setSiteSetting " + kind + " " + value);
  }
  void clearSiteData(const std::string&, const std::string&, std::function<void(Value::Object)> done) override {
    done(Value::Object{{"cookies", false}, {"storage", false}});
  }
};

class PageModulesTest : public pages::testing::ModuleCallTest {
 protected:
  void SetUp() override {
    ModuleCallTest::SetUp();
    pages::WebKitSide::install(side_);
  }
  void TearDown() override {
    pages::WebKitSide::install(nullptr);
    ModuleCallTest::TearDown();
  }

  std::shared_ptr<QuietWebKit> side_ = std::make_shared<QuietWebKit>();
};

TEST_F(PageModulesTest, ArgumentsAreReadInTheirOrderAndTheFirstRefusalEndsTheCall) {
  struct Case {
    const char* domain;
    const char* call;
    const char* args;
    const char* said;
  } cases[] = {
      {"profiles", "clearBrowsingData", "{}", "ERR_BAD_ARGS profiles.clearBrowsingData: types is missing"},
      {"profiles", "clearBrowsingData", R"({"types":"history"})",
       "ERR_BAD_ARGS profiles.clearBrowsingData: types isn't a list of strings"},
      {"profiles", "clearBrowsingData", R"({"types":[],"since":"1"})",
       "ERR_BAD_ARGS profiles.clearBrowsingData: since isn't a number"},
      {"permissions", "resolve", R"({"id":"p-1","result":"allow","remember":true})",
       "ERR_BAD_ARGS permissions.resolve: result isn't one of the values it takes"},
      {"permissions", "resolve", R"({"id":"wk-permission-1","result":"accept"})",
       "ERR_BAD_ARGS permissions.resolve: remember is missing"},
      {"permissions", "resolveExternalApp", R"({"id":"x","remember":true})",
       "ERR_BAD_ARGS permissions.resolveExternalApp: open is missing"},
      {"sites", "settings", R"({"engine":"gecko"})", "ERR_BAD_ARGS sites.settings: engine isn't one of the values it takes"},
      {"sites", "setSetting", R"({"origin":"https://a.test","type":"camera","value":"allow"})",
       "ERR_BAD_ARGS sites.setSetting: engine is missing"},
      {"sites", "setSetting", R"({"engine":"nope","value":3})", "ERR_BAD_ARGS sites.setSetting: origin is missing"},
      {"sites", "setZoom", R"({"zoom":"2","host":"a.test"})", "ERR_BAD_ARGS sites.setZoom: zoom isn't a number"},
      {"extensions", "setEnabled", "{}", "ERR_BAD_ARGS extensions.setEnabled: id is missing"},
      {"extensions", "configure", R"({"id":"e","options":[]})", "ERR_BAD_ARGS extensions.configure: options isn't an object"},
      {"passwords", "reveal", R"({"origin":"https://a.test"})", "ERR_BAD_ARGS passwords.reveal: username is missing"},
      {"history", "deleteURLs", "{}", "ERR_UNKNOWN_CALL history.deleteURLs isn't a call"},
      {"history", "query", "[]", "ERR_BAD_ARGS history.query: the arguments aren't a JSON object"},
      {"bookmarks", "exportHtml", "null", "ERR_BAD_ARGS bookmarks.exportHtml: the arguments aren't a JSON object"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.domain, c.call, c.args), c.said) << c.domain << "." << c.call;
  // Nothing refused reached either engine.
  EXPECT_TRUE(side_->log.empty());
  EXPECT_THAT(engine::testing::engineRequests(), ::testing::Not(::testing::Contains(HasSubstr("resolvePermission"))));
  EXPECT_TRUE(engineCalls("vc_site_settings_set").empty());
  EXPECT_TRUE(engineCalls("vc_browsing_data_clear").empty());
}

TEST_F(PageModulesTest, ProfilesClearAndDeleteThroughBothEnginesAndReportWhatIsLeft) {
  EXPECT_EQ(call("profiles", "clearBrowsingData", R"({"types":[]})"), "ok null");
  EXPECT_EQ(call("profiles", "clearBrowsingData", R"({"types":["history"],"since":-5})"), "ok null");
  EXPECT_EQ(call("profiles", "clearBrowsingData", R"({"types":["history"],"since":1700000000000})"), "ok null");
  auto sent = engineCalls("vc_browsing_data_clear");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_THAT(sent[1], HasSubstr("\"since\":0"));
  EXPECT_THAT(sent[2], HasSubstr("\"since\":1700000000000"));

  engine::testing::replaceNextReply("vc_browsing_data_clear", R"({"error":"Some browsing data could not be cleared."})");
  EXPECT_EQ(call("profiles", "clearBrowsingData", R"({"types":["cache"]})"),
            "ERR_ENGINE Some browsing data could not be cleared.");

  EXPECT_EQ(okValue("profiles", "unloadIdle", "{}", "never-loaded"),
            velto::parseJSON(R"({"status":"released","tabs":[]})").value());
  EXPECT_EQ(okValue("profiles", "deleteData", "{}", "incognito-7"), velto::parseJSON(R"({"remaining":[]})").value());

  load("work");
  load("incognito-2");
  Value loaded = okValue("profiles", "loaded", "{\"ignored\":1}");
  std::vector<std::string> names;
  for (const Value& n : loaded["profiles"].asArray()) names.push_back(n.asString());
  EXPECT_THAT(names, ::testing::Contains("work"));
  for (const auto& n : names) EXPECT_NE(n.rfind("incognito", 0), 0u) << n;
}

TEST_F(PageModulesTest, PermissionAnswersGoToTheEngineThatOwnsTheId) {
  EXPECT_EQ(call("permissions", "resolve", R"({"id":"wk-permission-3","result":"accept","remember":true})"), "ok null");
  EXPECT_EQ(call("permissions", "resolve", R"({"id":"req-9","result":"deny","remember":false})"), "ok null");
  EXPECT_EQ(side_->log, std::vector<std::string>{"permission wk-permission-3 accept remember"});
  EXPECT_THAT(engine::testing::engineRequests(), ::testing::Contains(HasSubstr("resolvePermission req-9 deny")));
  EXPECT_EQ(call("permissions", "externalAppAllowances", "{}"), "ok []");
  EXPECT_EQ(call("permissions", "devExternalLaunches", "{}").substr(0, 4), "ok [");
}

TEST_F(PageModulesTest, SiteZoomAndStorageAreReadBackFromTheEngine) {
  EXPECT_EQ(call("sites", "setZoom", R"({"zoom":1.25,"host":"Docs.Example.TEST"})"), "ok null");
  EXPECT_EQ(call("sites", "setZoom", R"({"zoom":0,"host":"other.test"})"), "ok null");
  EXPECT_EQ(okValue("sites", "zoomLevels", "{}"), velto::parseJSON(R"({"docs.example.test":1.25})").value());
  EXPECT_EQ(call("sites", "setZoom", R"({"zoom":1.0,"host":"docs.example.test"})"), "ok null");
  EXPECT_EQ(call("sites", "zoomLevels", "{}"), "ok {}");
  EXPECT_EQ(call("sites", "zoomLevels", "{}", "incognito-1"), "ok {}");

  EXPECT_EQ(call("sites", "writeStorage", R"({"origin":"https://a.test","items":{"k":"v"}})"), "ok {\"ok\":true}");
  EXPECT_EQ(call("sites", "readStorage", R"({"origin":"https://a.test"})"), "ok {\"items\":{\"k\":\"v\"}}");

  // Settings in the engine the call names.
  EXPECT_EQ(call("sites", "setSetting",
                 R"({"origin":"https://a.test","type":"camera","engine":"chromium","value":"block"})"),
            "ok null");
  EXPECT_EQ(okValue("sites", "settings", R"({"engine":"chromium","origin":"https://a.test"})"),
            velto::parseJSON(R"({"camera":{"value":"block","isDefault":false}})").value());
  EXPECT_EQ(call("sites", "origins", "{}"), "ok [\"https://a.test\"]");
  EXPECT_EQ(call("sites", "setSetting",
                 R"({"origin":"https://a.test","type":"sound","engine":"webkit","value":"block"})"),
            "ok null");
  EXPECT_EQ(side_->log, std::vector<std::string>{"setSiteSetting sound block"});
  EXPECT_EQ(call("sites", "clearData", R"({"engine":"webkit","origin":"about:blank"})"),
            "ok {\"cookies\":false,\"storage\":false}");
  EXPECT_EQ(call("sites", "reset", R"({"origin":"https://a.test"})"), "ok null");
  EXPECT_EQ(call("sites", "origins", "{}"), "ok []");

  // A change the engine refuses still answers null.
  engine::testing::replaceNextReply("vc_site_settings_set", R"({"error":"refused"})");
  EXPECT_EQ(call("sites", "setSetting", R"({"origin":"https://b.test","type":"x","engine":"chromium","value":"y"})"),
            "ok null");
}

TEST_F(PageModulesTest, PasswordsNeverLeaveThroughTheListAndRevealAnswersOne) {
  bool saved = false;
  VeltoServices::savePassword("", "https://a.test/login?next=1", "ann", "hunter2",
                              [&](Value, std::optional<std::string> error) { saved = !error; });
  idle();
  ASSERT_TRUE(saved);
  std::string list = call("passwords", "list", "{}");
  EXPECT_THAT(list, HasSubstr("\"username\":\"ann\""));
  EXPECT_THAT(list, ::testing::Not(HasSubstr("hunter2")));
  call("passwords", "unlock", "{}");
  EXPECT_THAT(call("passwords", "reveal", R"({"origin":"https://a.test/other/page","username":"ann"})"),
              HasSubstr("hunter2"));
  EXPECT_EQ(call("passwords", "autofillEnabled", "{}"), "ok true");
  EXPECT_EQ(call("passwords", "setAutofillEnabled", R"({"enabled":false})"), "ok null");
  EXPECT_EQ(call("passwords", "autofillEnabled", "{}"), "ok false");

  appkit::testing::answerNextModal({});
  EXPECT_EQ(call("passwords", "export", "{}"), "ok {\"status\":\"cancelled\"}");
  EXPECT_TRUE(engineCalls("vc_passwords_export").empty());
}

TEST_F(PageModulesTest, BookmarksExportToTheChosenFileOnly) {
  EXPECT_THAT(call("bookmarks", "apply", R"({"changes":[{"op":"add","title":"A","url":"https://a.test/"}]})"),
              HasSubstr("\"ids\""));
  appkit::testing::answerNextModal({});
  EXPECT_EQ(call("bookmarks", "exportHtml", R"({"path":"/etc/ignored"})"), "ok null");
  EXPECT_TRUE(engineCalls("vc_bookmarks_export_html").empty());

  std::string chosen = folder_ + "/Velto Bookmarks.html";
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {chosen}});
  Value path = okValue("bookmarks", "exportHtml", "{}");
  EXPECT_EQ(path, Value(chosen));
  std::stringstream html;
  html << std::ifstream(chosen).rdbuf();
  EXPECT_THAT(html.str(), HasSubstr("<A HREF=\"https://a.test/\">A</A>"));

  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {folder_ + "/missing/x.html"}});
  EXPECT_THAT(call("bookmarks", "exportHtml", "{}"), HasSubstr("ERR_ENGINE can't write the file"));
}

TEST_F(PageModulesTest, ExtensionCallsSendOnlyTheKeysTheyName) {
  engine::testing::replaceNextReply("vc_extensions_configure", R"({"ok":true})");
  EXPECT_EQ(call("extensions", "configure", R"({"id":"e1","options":{"pinned":true,"color":"red","pinnedIndex":"2"}})"),
            "ok {\"ok\":true}");
  auto sent = engineCalls("vc_extensions_configure");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(velto::parseJSON(sent[0]).value(), velto::parseJSON(R"({"id":"e1","pinned":true})").value());

  EXPECT_EQ(call("extensions", "actionState", R"({"tabId":"no-such-tab","ids":["e1"]})"), "ok {}");
  EXPECT_EQ(call("extensions", "sidePanelUrl", R"({"tabId":"no-such-tab","extensionId":"e1"})"), "ok null");
  EXPECT_EQ(call("extensions", "list", "{}"), "ok {\"extensions\":[]}");
  engine::testing::replaceNextReply("vc_extensions_list", R"({"nothing":1})");
  EXPECT_EQ(call("extensions", "list", "{}"), "ERR_ENGINE Unexpected extension list");

  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"/home/u/ext"}});
  EXPECT_EQ(call("extensions", "chooseFolder", "{}"), "ok \"/home/u/ext\"");
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"file:///home/u/My%20Extension"}});
  EXPECT_EQ(call("extensions", "chooseFolder", "{}"), "ok \"/home/u/My Extension\"");
  appkit::testing::answerNextModal({});
  EXPECT_EQ(call("extensions", "chooseFolder", "{}"), "ok null");
  EXPECT_EQ(call("extensions", "loadHealth", "{}"), "ok {\"failures\":[]}");
}

TEST_F(PageModulesTest, EngineCallsSendOnlyTheKeysTheyBuild) {
  EXPECT_EQ(call("engine", "endTracing", "{}"), "ERR_BAD_ARGS engine.endTracing: keep is missing");
  EXPECT_EQ(call("engine", "cliSnapshot", R"({"depth":2})"), "ERR_BAD_ARGS engine.cliSnapshot: tabId is missing");

  call("engine", "validateKeepActiveSite", R"({"site":"mail.example.com","on":false,"extra":1})");
  EXPECT_EQ(engineCalls("vc_memory_saver"), std::vector<std::string>{R"({"validate":"mail.example.com"})"});

  struct Limit {
    const char* args;
    const char* sent;
  } limits[] = {
      {R"({"tabId":"t","limit":2.5})", R"({"tab":-1,"limit":0})"},
      {R"({"tabId":"t","limit":40})", R"({"tab":-1,"limit":40})"},
      {R"({"tabId":"t","limit":1e300})", R"({"tab":-1,"limit":0})"},
      {R"({"tabId":"t","after":1.5,"other":true})", R"({"tab":-1,"after":1.5})"},
  };
  for (const Limit& l : limits) {
    size_t before = engineCalls("vc_cli_console_delta").size();
    call("engine", "cliConsoleDelta", l.args);
    auto sent = engineCalls("vc_cli_console_delta");
    ASSERT_EQ(sent.size(), before + 1) << l.args;
    EXPECT_EQ(velto::parseJSON(sent.back()).value(), velto::parseJSON(l.sent).value()) << l.args;
  }

  // The app tab id becomes the engine's; one that names no tab is sent as -1.
  EXPECT_EQ(call("engine", "cliClick", R"({"tabId":"none","x":3})"), "ERR_ENGINE no such tab");
  EXPECT_EQ(velto::parseJSON(engineCalls("vc_cli_click").at(0)).value(), velto::parseJSON(R"({"tab":-1,"x":3})").value());
  EXPECT_EQ(call("engine", "setCliActiveTab", "{}"), "ok {\"on\":false,\"active\":-1}");
  EXPECT_EQ(call("engine", "setCliControl", R"({"on":true,"active":5})"), "ok {\"on\":true,\"active\":-1}");

  Value info = okValue("engine", "info", "{}");
  EXPECT_EQ(info["engine"], Value("zozuvizir"));
  EXPECT_EQ(info.asObject().size(), 12u);
  Value state = okValue("engine", "systemState", "{}");
  for (const char* key : {"onBattery", "batteryLevel", "lowPowerMode", "memoryPressure", "physicalMemory"})
    EXPECT_TRUE(state.find(key)) << key;
  EXPECT_THAT(call("engine", "components", "{}"), HasSubstr("widevine"));
  EXPECT_EQ(call("engine", "memorySaver", R"({"on":true})"), "ok {\"on\":true,\"keepActiveSites\":[]}");
}

TEST_F(PageModulesTest, TabCallsReachTheEngineTabOfTheAppTabId) {
  size_t before = engineCalls("vc_tab_diagnostics").size();
  EXPECT_EQ(call("tabs", "diagnostics", R"({"tabId":"nobody","verbose":true})"), "ERR_ENGINE no such tab");
  auto sent = engineCalls("vc_tab_diagnostics");
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(velto::parseJSON(sent.back()).value(), velto::parseJSON(R"({"tab":-1,"verbose":true})").value());
  EXPECT_EQ(call("tabs", "input", "{}"), "ERR_BAD_ARGS tabs.input: tabId is missing");
  EXPECT_EQ(call("tabs", "lastTabPolicy", R"({"policy":"keepWindow"})"), "ok {\"policy\":\"keepWindow\"}");
  EXPECT_EQ(call("tabs", "lastTabPolicy", "{}"), "ok {\"policy\":\"keepWindow\"}");
}

TEST_F(PageModulesTest, DownloadCommandsGoToTheOwnerOfTheIdAndSettingsAreKept) {
  EXPECT_EQ(call("downloads", "pause", "{}"), "ERR_BAD_ARGS downloads.pause: id is missing");
  EXPECT_EQ(call("downloads", "keep", R"({"id":7})"), "ERR_BAD_ARGS downloads.keep: id isn't a string");
  EXPECT_TRUE(engineCalls("vc_downloads_command").empty());
  // Commands never fail after their argument check, whatever the engine says.
  EXPECT_EQ(call("downloads", "cancel", R"({"id":"d-unknown"})"), "ok null");
  EXPECT_EQ(call("downloads", "keep", R"({"id":"wk-download-3"})"), "ok null");
  auto sent = engineCalls("vc_downloads_command");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(velto::parseJSON(sent[0]).value(), velto::parseJSON(R"({"id":"d-unknown","command":"cancel"})").value());

  EXPECT_EQ(call("downloads", "setSettings", R"({"folder":"relative/dir"})"), "ERR_ENGINE bad arguments");
  EXPECT_EQ(call("downloads", "setSettings", R"({"folder":"/home/u/Downloads","askWhereToSave":true})"),
            "ok {\"folder\":\"/home/u/Downloads\",\"askWhereToSave\":true}");
  EXPECT_EQ(call("downloads", "settings", "{}"), "ok {\"folder\":\"/home/u/Downloads\",\"askWhereToSave\":true}");
}

TEST_F(PageModulesTest, AutofillTogglesAndEntriesAndTheCardNumberOnlyOnRequest) {
  EXPECT_EQ(call("autofill", "settings", "{}"), "ok {\"addresses\":true,\"cards\":true}");
  EXPECT_EQ(call("autofill", "setSettings", "{}"), "ok null");
  EXPECT_EQ(call("autofill", "setSettings", R"({"cards":false})"), "ok null");
  EXPECT_EQ(call("autofill", "settings", "{}"), "ok {\"addresses\":true,\"cards\":false}");
  EXPECT_EQ(call("autofill", "setSettings", R"({"cards":"no"})"), "ERR_BAD_ARGS autofill.setSettings: cards isn't a boolean");

  call("autofill", "saveAddress", R"({"address":{"name":"Ann","zip":12345,"flag":true,"lines":["a"]}})");
  auto sent = engineCalls("vc_autofill_save_address");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(velto::parseJSON(sent[0]).value(),
            velto::parseJSON(R"({"address":{"name":"Ann","zip":"12345","flag":"1"}})").value());
  Value addresses = okValue("autofill", "addresses", "{}");
  ASSERT_EQ(addresses["addresses"].asArray().size(), 1u);
  EXPECT_EQ(addresses["addresses"].asArray()[0]["created"], Value(0));

  bool saved = false;
  VeltoServices::saveCard(Value::Object{{"name", "Ann"}}, std::string("4111111111111111"), "",
                          [&](Value, std::optional<std::string> error) { saved = !error; });
  idle();
  ASSERT_TRUE(saved);
  std::string cards = call("autofill", "cards", "{}");
  EXPECT_THAT(cards, ::testing::Not(HasSubstr("4111111111111111")));
  auto card = velto::parseJSON(cards.substr(3)).value()["cards"].asArray().at(0);
  EXPECT_THAT(call("autofill", "cardNumber", "{\"id\":\"" + card["id"].asString() + "\"}"),
              HasSubstr("4111111111111111"));
  EXPECT_EQ(call("autofill", "showSuggestions", R"({"tabId":"none","passwords":true})"), "ok false");
}

TEST_F(PageModulesTest, SuggestionsComeFromTheWordsAndTheVisitedPagesAndIconsFromTheStore) {
  call("history", "add", R"({"url":"https://docs.test/guide","title":"The Guide","time":1000})");
  call("history", "add", R"({"url":"https://other.test/","title":"Other","time":2000})");
  Value suggested = okValue("search", "suggest", R"({"text":"guide","id":4})");
  const char* expected = R"({"id":4,"suggestions":[{"type":"search","text":"guide"},
      {"type":"history","url":"https://docs.test/guide","title":"The Guide"}]})";
  EXPECT_EQ(suggested, velto::parseJSON(expected).value());
  EXPECT_EQ(call("search", "stopSuggest", R"({"id":4})"), "ok {\"ok\":true}");
  EXPECT_THAT(call("search", "engines", "{}"), HasSubstr("\"engines\":[{\"name\""));

  EXPECT_EQ(call("favicons", "set", R"J({"pageUrl":"https://a.test/","dataUrl":"javascript:alert(1)"})J"),
            "ERR_ENGINE bad arguments");
  EXPECT_EQ(call("favicons", "set", R"({"pageUrl":"https://a.test/","dataUrl":"data:image/png;base64,AA=="})"),
            "ok {\"ok\":true}");
  EXPECT_THAT(call("favicons", "get", R"({"urls":["https://a.test/","https://b.test/"]})"),
              HasSubstr(R"("https://b.test/":null)"));
  // Peeking never loads a profile; getting does.
  EXPECT_EQ(call("favicons", "peek", R"({"urls":[]})", "never-loaded"), "ERR_ENGINE profile not loaded");
  EXPECT_EQ(call("favicons", "get", R"({"urls":[]})", "never-loaded"), "ok {\"icons\":{}}");
  EXPECT_EQ(call("favicons", "peek", R"({"urls":[]})", "never-loaded"), "ok {\"icons\":{}}");
}

TEST_F(PageModulesTest, MediaStepsReachTheEngineWithTheirIds) {
  struct Case {
    const char* call;
    const char* args;
    const char* said;
  } cases[] = {
      {"cancelDeviceChooser", "{}", "ERR_BAD_ARGS media.cancelDeviceChooser: id is missing"},
      {"selectDevice", R"({"id":1.5,"index":0})", "ERR_BAD_ARGS media.selectDevice: id isn't an integer"},
      {"closeCastDialog", R"({"id":4294967297})", "ERR_BAD_ARGS media.closeCastDialog: id isn't a 32-bit integer"},
      {"startCasting", R"({"id":3,"mode":1})", "ERR_BAD_ARGS media.startCasting: sink is missing"},
      {"showCastDialog", R"({"tabId":"none"})", "ok false"},
      {"stopCapture", R"({"tabId":"none"})", "ok false"},
      {"changeCaptureSource", R"({"capturer":"none","target":"other"})", "ok false"},
      {"refreshDeviceChooser", R"({"id":7})", "ok null"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("media", c.call, c.args), c.said) << c.call;
  EXPECT_THAT(engine::testing::engineRequests(), ::testing::Contains("refreshDeviceChooser 7"));
  EXPECT_EQ(call("media", "devChooserEvents", "{}").substr(0, 4), "ok [");
}

}  // namespace
