// VeltoWebKit through module calls, against real WebKit data stores on a private display.
#include <gtest/gtest.h>

#include "host/launch_config_testing.h"
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "host/launch_config.h"
#include "host/velto_events.h"
#include "pages/module_call_test_support.h"
#include "platform/appkit/pasteboard.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/display.h"
#include "webkit/webkit_menu_commands.h"
#include "webkit/webkit_site_data.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_stores_testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;

// A fixed identifier used to form the exact ".velto-download-<UUID>" staging name that
// removeDownloadStaging accepts.
const char* const kUUID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// A tab that ignores page messages, used only to stand as the owner of a registered web view.
class NoPageTab : public WebKitTab {
 public:
  void pageMessage(const std::string&, const Value&, const std::string&, const webkit::WKFrameInfo&) override {}
};

// Each test gets its own stores folder, named after the process and the test, plus fresh stores in
// the shared hub.
class WebKitModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    // Every test needs a display for real WebKit views and stores, so a failure to open one ends
    // the test right away.
    if (auto error = webkit::Display::open()) GTEST_FAIL() << *error;
    folder_ = fs::temp_directory_path() / ("velto-webkit-module-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "stores");
    webkit_stores::testing::storesFolder() = (folder_ / "stores").string();
    // The stores an earlier test made live on in the shared hub with their cookies: fresh ones.
    WebKitHub::shared().stores = WebKitStores();
  }
  void TearDown() override {
    // Drops any engine-call hook a test installed, so later tests reach the real engine call.
    WebKitHub::secretEngineCall() = nullptr;
    // WebKit's own processes may still be writing the store while it goes.
    std::error_code error;
    // Removal is tried up to three times, with errors swallowed, because WebKit's processes may
    // recreate files while the folder goes.
    for (int tries = 0; tries < 3 && fs::exists(folder_, error); ++tries) fs::remove_all(folder_, error);
  }

  // "ok <text>" or "<code> <message>", once the call settled (at most 20 s).
  std::string call(const std::string& name, const std::string& json, const std::string& profile = "Work") {
    // The call runs on the main run loop until it settles; one that never settles within 20 s
    // reads as "unsettled".
    auto said = pages::testing::startCall("webKit", name, profile, json);
    foundation::RunLoop::main().runUntil([said] { return said->has_value(); }, 20s);
    return said->value_or("unsettled");
  }
  Value okValue(const std::string& name, const std::string& json, const std::string& profile = "Work") {
    return pages::testing::okValueOf(call(name, json, profile));
  }
  // The cookie expires an hour after now, so it is still live when it is read back or exported.
  static std::string cookie(const std::string& name, const std::string& domain) {
    return R"({"name":")" + name + R"(","value":"v","domain":")" + domain + R"(","path":"/","expires":)" +
           std::to_string(static_cast<int64_t>(foundation::Clock::wallMillis() / 1000 + 3600)) + "}";
  }
  std::string keyOf(const std::string& profile) {
    Value key = okValue("cookieStoreKey", "{}", profile);
    // An empty string stands for an answer that wasn't a string, so comparisons fail visibly.
    return key.isString() ? key.asString() : "";
  }

  fs::path folder_;
};

TEST_F(WebKitModuleTest, TestOnlyCallsAreUnknownOutsideATestInstance) {
  for (const char* name : {"devStoreExists", "devHoldStore", "devTouchStore", "devParkedTransfers", "devContentBlocker",
                           "devOpenPage", "devClosePage"})
    EXPECT_EQ(call(name, "{}"), std::string("ERR_UNKNOWN_CALL webKit.") + name + " isn't a call");
  // Ordinary calls still check their arguments: a missing session is refused before anything runs.
  EXPECT_EQ(call("endPrivateSession", "{}"), "ERR_BAD_ARGS webKit.endPrivateSession: session is missing");
}

TEST_F(WebKitModuleTest, TestOnlyCallsAnswerInATestInstance) {
  // A scratch data folder makes this process a test instance, as a launch reads it.
  fs::create_directories(folder_ / "data");
  ::setenv("VELTO_DATA_DIR", (folder_ / "data").c_str(), 1);
  // The launch config is read again so that testInstance() reflects the new environment.
  velto_host::testing::reloadLaunchConfig();
  // Restores the environment on every way out of the test, including a failed ASSERT, so later
  // tests aren't test instances.
  struct Back {
    ~Back() {
      ::unsetenv("VELTO_DATA_DIR");
      velto_host::testing::reloadLaunchConfig();
    }
  } back;
  ASSERT_TRUE(VeltoLaunchConfig::shared().testInstance());
  EXPECT_EQ(call("devStoreExists", "{}"), "ok false");
  // The first touch finds no marker and leaves one behind, which the second touch then finds.
  EXPECT_EQ(call("devTouchStore", "{}"), "ok false");  // no marker yet; now there is one
  EXPECT_EQ(call("devTouchStore", "{}"), "ok true");
  EXPECT_EQ(call("devHoldStore", "{}"), "ok null");
  // Holding the store leaves an entry under the calling profile, "Work".
  EXPECT_TRUE(WebKitHub::shared().stores.heldForTest.count("Work"));
  EXPECT_EQ(call("devParkedTransfers", "{}"), "ok []");
  Value blocker = okValue("devContentBlocker", "{}");
  EXPECT_TRUE(blocker["enabled"].isBool());
  EXPECT_TRUE(blocker["lists"].isInt());
  EXPECT_TRUE(blocker["userFilters"].isObject());
}

TEST_F(WebKitModuleTest, ZoomSnapsToItsStepsPerLowerCasedHostAndOneRemovesTheEntry) {
  // Makes the Work store live first, so that zoom entries have a store to live in.
  WebKitHub::shared().stores.dataStore("Work");  // the store is live
  struct Case {
    const char* args;
    double remembered;
  } cases[] = {
      {R"({"zoom":0.1,"host":"A.Test"})", 0.25},  {R"({"zoom":7,"host":"a.test"})", 5.0},
      {R"({"zoom":0.7,"host":"a.test"})", 0.667},
      {R"({"zoom":2,"host":""})", 0.667},         {R"({"zoom":1.04,"host":"a.test"})", 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("setZoom", c.args), "ok null") << c.args;
    EXPECT_DOUBLE_EQ(WebKitHub::shared().stores.zoom("Work", "a.test"), c.remembered) << c.args;
  }
  // JSON carries no infinity: the UI's infinite zoom arrives as null.
  EXPECT_EQ(call("setZoom", R"({"zoom":null,"host":"a.test"})"), "ERR_BAD_ARGS webKit.setZoom: zoom is missing");
}

TEST_F(WebKitModuleTest, APrivateSessionKeepsItsKeyUntilItEndsAndAnOldKeySetsNothing) {
  EXPECT_EQ(keyOf("Work"), "Work");
  std::string first = keyOf("incognito@Work");
  // A private key starts with "private@" and the base profile, followed by "#" and the session
  // token.
  EXPECT_EQ(first.rfind("private@Work#", 0), 0u) << first;
  EXPECT_EQ(keyOf("incognito@Work"), first);
  // The third object has only a name, so of the three cookies just two are set.
  std::string cookies = "[" + cookie("a", "site.test") + "," + cookie("b", ".site.test") + R"(,{"name":"x"}])";
  EXPECT_EQ(call("importCookies", R"({"cookies":)" + cookies + R"(,"storeKey":")" + first + "\"}", "incognito@Work"), "ok 2");

  EXPECT_EQ(call("endPrivateSession", R"({"session":"Work"})"), "ok null");
  std::string second = keyOf("incognito@Work");
  EXPECT_NE(second, first);
  // After the session ended, the old key matches no store, so nothing is set.
  EXPECT_EQ(call("importCookies", R"({"cookies":)" + cookies + R"(,"storeKey":")" + first + "\"}", "incognito@Work"), "ok 0");
  EXPECT_EQ(call("importCookies", R"({"storeKey":"Work"})"), "ERR_BAD_ARGS webKit.importCookies: cookies is missing");
  // Each element must be an object; a number makes the whole list invalid.
  EXPECT_EQ(call("importCookies", R"({"cookies":[1],"storeKey":"Work"})"),
            "ERR_BAD_ARGS webKit.importCookies: cookies isn't a list of objects");
  // A private profile has no site data to read or write, and exports nothing.
  EXPECT_EQ(call("readSiteData", R"({"origins":[],"domains":["site.test"]})", "incognito@Work"), "ok null");
  EXPECT_EQ(call("writeSiteData", R"({"storage":{},"set":[],"remove":[]})", "incognito@Work"), "ok null");
  EXPECT_EQ(call("exportCookies", R"({"urls":["https://site.test/"]})", "incognito@Work"), "ok 0");
}

TEST_F(WebKitModuleTest, ExportSendsTheCookiesOfTheURLsOrOnlyTheNamedOnes) {
  // Three cookies on two domains; only the two on site.test belong to the URL exported below.
  std::string cookies = "[" + cookie("a", "site.test") + "," + cookie("b", "site.test") + "," + cookie("c", "other.test") + "]";
  ASSERT_EQ(call("importCookies", R"({"cookies":)" + cookies + R"(,"storeKey":"Work"})"), "ok 3");
  std::vector<std::string> sent;
  // Replaces the engine call, recording the function name and the concatenated cookie names of
  // each export.
  WebKitHub::secretEngineCall() = [&](const std::string& function, const std::string&,
                                      std::shared_ptr<velto::SecretBytes> args,
                                      std::function<void(std::optional<std::string>)> completion) {
    Value parsed = *velto::parseJSON(std::string(reinterpret_cast<const char*>(args->data())));
    std::string names;
    for (const auto& c : parsed["cookies"].asArray()) names += c.asObject().find("name")->asString();
    sent.push_back(function + " " + names);
    // The names are single letters, so their concatenated length equals the cookie count: "ab"
    // reports 2 imported.
    completion(R"({"imported":)" + std::to_string(names.size()) + R"(,"replaced":0})");
  };
  // "not a url" is dropped by the scheme check, leaving site.test, whose cookies a and b go out:
  // 2.
  EXPECT_EQ(call("exportCookies", R"({"urls":["https://site.test/","not a url"]})"), "ok 2");
  // The key names cookie b by its name, domain and path, so only b is sent.
  EXPECT_EQ(call("exportCookies", R"({"urls":["https://site.test/"],"keys":["b\u0001site.test\u0001/"]})"), "ok 1");
  // An explicit null keys value is refused, as the handler's comment requires.
  EXPECT_EQ(call("exportCookies", R"({"urls":["https://site.test/"],"keys":null})"),
            "ERR_BAD_ARGS webKit.exportCookies: keys is missing");
  // With every URL filtered out nothing is sent and the engine is never called, which the two
  // recorded entries confirm.
  EXPECT_EQ(call("exportCookies", R"({"urls":["nothing here"]})"), "ok 0");
  EXPECT_EQ(sent, (std::vector<std::string>{"vc_cookies_import ab", "vc_cookies_import b"}));
}

TEST_F(WebKitModuleTest, SiteDataReadsAndWritesTheCookiesOfItsDomains) {
  EXPECT_EQ(call("readSiteData", R"({"domains":[]})"), "ERR_BAD_ARGS webKit.readSiteData: origins is missing");
  EXPECT_EQ(call("readSiteData", "{}"), "ERR_BAD_ARGS webKit.readSiteData: origins is missing");
  // Arguments are checked in order, so a missing remove is reported even though storage and set
  // are present.
  EXPECT_EQ(call("writeSiteData", R"({"storage":{},"set":[]})"), "ERR_BAD_ARGS webKit.writeSiteData: remove is missing");

  Value wrote = okValue("writeSiteData", R"({"storage":{"https://site.test":{"set":[["k","v"],["n","2"]]},"https://x.test":3},"set":[)" +
                                             cookie("a", "site.test") + "," + cookie("b", "www.site.test") + "," +
                                             cookie("c", "elsewhere.test") + R"(],"remove":[]})");
  EXPECT_EQ(wrote["cookies"], Value(3));
  EXPECT_EQ(wrote["removed"], Value(0));
  EXPECT_EQ(wrote["storage"], Value(2));  // the entry that isn't an object is dropped
  // The ftp and hostless origins are filtered out, leaving one; "SITE.test" matches a and b, and
  // the empty domain matches nothing.
  Value read = okValue("readSiteData", R"({"origins":["https://site.test","ftp://site.test","https://"],"domains":["SITE.test",""]})");
  std::set<std::string> names;
  for (const auto& c : read["cookies"].asArray()) names.insert(c.asObject().find("name")->asString());
  EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
  ASSERT_EQ(read["storage"].asObject().size(), 1u);
  std::set<std::string> items;  // local storage keeps no order of its own
  for (const auto& pair : read["storage"]["https://site.test"].asArray())
    items.insert(pair.asArray()[0].asString() + "=" + pair.asArray()[1].asString());
  EXPECT_EQ(items, (std::set<std::string>{"k=v", "n=2"}));

  // At most 16 origins are read, the first ones; other schemes and hostless URLs don't count.
  std::string origins = R"("ftp://a.test","http://")";
  // Two refused origins come first, then twenty https ones; after filtering, o0 through o15
  // remain.
  for (int i = 0; i < 20; ++i) origins += ",\"https://o" + std::to_string(i) + ".test\"";
  read = okValue("readSiteData", R"({"domains":[],"origins":[)" + origins + "]}");
  ASSERT_TRUE(read["storage"].isObject());
  EXPECT_EQ(read["storage"].asObject().size(), 16u);
  EXPECT_TRUE(read["storage"].asObject().contains("https://o15.test"));
  // o16 is the seventeenth valid origin, so it falls outside the sixteen read.
  EXPECT_FALSE(read["storage"].asObject().contains("https://o16.test"));

  // From the first read on, changes of the profile's cookies made by others (its pages) are
  // announced with their domains.
  std::vector<Value> changed;
  // The sender is installed only after the earlier reads, which started the watching of the
  // profile's cookies.
  VeltoEvents::setSender([&](const std::string& name, const Value& data) {
    if (name == "webKit.siteCookiesChanged") changed.push_back(data);
  }, "webKit");
  // "zz" matches no cookie, so only a is removed and the count is 1.
  wrote = okValue("writeSiteData", R"({"storage":{},"set":[],"remove":[{"name":"a","domain":"site.test","path":"/"},{"name":"zz","domain":"site.test"}]})");
  EXPECT_EQ(wrote["removed"], Value(1));
  webkit::NSHTTPCookie byPage;
  byPage.name = "p";
  byPage.value = "1";
  byPage.domain = "www.site.test";
  // A cookie set straight on the store stands for one set by a page, a change the module didn't
  // make itself.
  WebKitHub::shared().stores.dataStore("Work")->httpCookieStore().setCookie(byPage, [] {});
  auto announced = [&] {
    for (const Value& c : changed)
      if (c["profile"] == Value("Work") && c["domains"] == Value::array({Value("www.site.test")})) return true;
    return false;
  };
  EXPECT_TRUE(foundation::RunLoop::main().runUntil(announced, 5s));
  read = okValue("readSiteData", R"({"origins":[],"domains":["site.test"]})");
  std::set<std::string> left;
  for (const auto& c : read["cookies"].asArray()) left.insert(c["name"].asString());
  // a was removed, b stays, and the page's p is found under the site.test domain.
  EXPECT_EQ(left, (std::set<std::string>{"b", "p"}));
}

TEST_F(WebKitModuleTest, TheSiteDataGateHoldsALoadUntilTheUIIsReadyOrTimeRunsOut) {
  std::vector<Value> wanted;
  VeltoEvents::setSender([&](const std::string& name, const Value& data) {
    if (name == "webKit.siteDataWanted") wanted.push_back(data);
  }, "webKit");
  int proceeded = 0;
  auto& gate = WebKitSiteData::shared();
  // With the gate off, the load goes ahead at once: the call returns no id and the callback runs.
  EXPECT_FALSE(gate.gate("Work", "https://b.test/", std::string("https://a.test/"), [&] { ++proceeded; }));  // gate off
  EXPECT_EQ(call("watchSiteData", R"({"enabled":true})"), "ok null");
  // A load whose host matches its opener isn't held.
  EXPECT_FALSE(gate.gate("Work", "https://a.test/x", std::string("https://a.test/"), [&] { ++proceeded; }));  // same host
  // A private profile is never held either; the three quick paths each ran their callback once.
  EXPECT_FALSE(gate.gate("incognito@Work", "https://b.test/", std::nullopt, [&] { ++proceeded; }));
  EXPECT_EQ(proceeded, 3);

  auto id = gate.gate("Work", "https://b.test/page", std::string("https://a.test/"), [&] { ++proceeded; });
  ASSERT_TRUE(id);
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0]["id"], Value(*id));
  // The announced origin is the URL's scheme and host, without the path.
  EXPECT_EQ(wanted[0]["origin"], Value("https://b.test"));
  EXPECT_TRUE(wanted[0].asObject().contains("epoch"));
  EXPECT_EQ(proceeded, 3);
  // Releasing the id runs the held callback before the call answers.
  EXPECT_EQ(call("siteDataReady", "{\"id\":\"" + *id + "\"}"), "ok null");
  EXPECT_EQ(proceeded, 4);
  // A second release of the same id does nothing, so the count stays at 4.
  EXPECT_EQ(call("siteDataReady", "{\"id\":\"" + *id + "\"}"), "ok null");  // released already
  EXPECT_EQ(proceeded, 4);

  ASSERT_TRUE(gate.gate("Work", "https://c.test/", std::nullopt, [&] { ++proceeded; }));
  foundation::RunLoop::main().runUntil([&] { return proceeded == 5; }, 3s);
  EXPECT_EQ(proceeded, 5);  // let go after 0.6 s without an answer
  // The gate is turned off again so that later tests start with it off.
  EXPECT_EQ(call("watchSiteData", R"({"enabled":false})"), "ok null");
}

TEST_F(WebKitModuleTest, ACopiedAddressIsWrittenOnlyForTheLatestRequestOnAnUntouchedPasteboard) {
  auto& pasteboard = appkit::NSPasteboard::generalPasteboard();
  long first = WebKitMenuCommands::copyAddress("https://a.test/1");
  long second = WebKitMenuCommands::copyAddress("https://a.test/2");
  // The first request has been overtaken by the second, so writing for it is refused.
  EXPECT_EQ(call("writeCopiedAddress", "{\"request\":" + std::to_string(first) + R"(,"url":"https://a.test/1"})"), "ok false");
  EXPECT_EQ(call("writeCopiedAddress", "{\"request\":" + std::to_string(second) + R"(,"url":"https://a.test/2"})"), "ok true");
  EXPECT_EQ(pasteboard.stringForType(appkit::NSPasteboardTypeString), "https://a.test/2");
  EXPECT_EQ(pasteboard.stringForType(appkit::NSPasteboardTypeURL), "https://a.test/2");

  long third = WebKitMenuCommands::copyAddress("plain words");
  pasteboard.clearContents();  // another program copies something
  pasteboard.setString("theirs", appkit::NSPasteboardTypeString);
  // The pasteboard changed after the copy was asked for, so the write is refused and the other
  // program's text stays.
  EXPECT_EQ(call("writeCopiedAddress", "{\"request\":" + std::to_string(third) + R"(,"url":"plain words"})"), "ok false");
  EXPECT_EQ(pasteboard.stringForType(appkit::NSPasteboardTypeString), "theirs");
  long fourth = WebKitMenuCommands::copyAddress("plain words");
  EXPECT_EQ(call("writeCopiedAddress", "{\"request\":" + std::to_string(fourth) + R"(,"url":"plain words"})"), "ok true");
  // "plain words" has no scheme, so only the string type is written and the URL type stays empty.
  EXPECT_EQ(pasteboard.stringForType(appkit::NSPasteboardTypeURL), std::nullopt);  // no scheme: text only
  EXPECT_EQ(call("writeCopiedAddress", R"({"request":"1","url":"x"})"),
            "ERR_BAD_ARGS webKit.writeCopiedAddress: request isn't an integer");
}

TEST_F(WebKitModuleTest, FraudWarningsReachNewAndExistingPagesAndOtherAnswersStayQuiet) {
  auto view = webkit::WKWebView::make(appkit::NSRect::make(0, 0, 200, 100), WebKitHub::shared().configuration("Work"));
  auto tab = std::make_shared<NoPageTab>();
  // Registered as owned, the view is among those setFraudWarnings reaches.
  WebKitHub::shared().transfers.registerOwner(view, tab);
  EXPECT_EQ(call("setFraudWarnings", R"({"enabled":false})"), "ok null");
  EXPECT_FALSE(WebKitFraudWarnings::enabled());
  // The existing view's preferences follow the flag immediately.
  EXPECT_FALSE(view->configuration()->preferences.fraudulentWebsiteWarningEnabled);
  // A configuration asked for after the change carries the new value too.
  EXPECT_FALSE(WebKitHub::shared().configuration("Work")->preferences.fraudulentWebsiteWarningEnabled);
  EXPECT_EQ(call("setFraudWarnings", R"({"enabled":true})"), "ok null");
  EXPECT_TRUE(view->configuration()->preferences.fraudulentWebsiteWarningEnabled);
  // Closing the view ends its registration, so it doesn't stay on into later tests.
  WebKitHub::close(*view);

  // "open" is neither click nor close, so the call answers null without ever reading the missing
  // id.
  EXPECT_EQ(call("notificationAction", R"({"action":"open"})"), "ok null");  // id never read
  EXPECT_EQ(call("notificationAction", R"({"action":"click"})"), "ERR_BAD_ARGS webKit.notificationAction: id is missing");
  // A valid action with an unknown id still answers null; failures never become a rejection.
  EXPECT_EQ(call("notificationAction", R"({"action":"close","id":"n1"})"), "ok null");
  // Without the entitlement, both the status query and the request answer the same way.
  EXPECT_EQ(call("passkeyAccess", "{}"), R"(ok {"entitled":false,"status":"entitlementRequired"})");
  EXPECT_EQ(call("requestPasskeyAccess", "{}"), R"(ok {"entitled":false,"status":"entitlementRequired"})");
}

TEST_F(WebKitModuleTest, AStagingFolderIsRemovedWithoutFollowingAnyLinkInsideOrAbove) {
  fs::path downloads = folder_ / "Downloads";
  // The staging folder uses the exact name form the removal accepts, inside a downloads folder.
  fs::path staging = downloads / (std::string(".velto-download-") + kUUID);
  fs::create_directories(staging / "deep" / "deeper");
  std::ofstream(staging / "part.download") << "partial";
  std::ofstream(staging / "deep" / "deeper" / "x") << "x";
  fs::create_directories(folder_ / "victim");
  std::ofstream(folder_ / "victim" / "keep") << "keep";
  fs::create_directory_symlink(folder_ / "victim", staging / "deep" / "link");
  // A folder link deep inside and a file link at the top both point at victim.
  fs::create_symlink(folder_ / "victim" / "keep", staging / "file-link");
  auto remove = [&](const fs::path& path) { return call("removeDownloadStaging", "{\"path\":\"" + path.string() + "\"}"); };

  EXPECT_EQ(remove(staging), "ok true");
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  // Removal deletes the links themselves, never what they point to, so victim/keep survives.
  EXPECT_TRUE(fs::exists(folder_ / "victim" / "keep"));
  // A staging folder that is already gone still answers true.
  EXPECT_EQ(remove(staging), "ok true");  // gone already counts as removed

  // A link swapped in for the staging folder, or for its parent, is refused and left alone.
  fs::create_directory_symlink(folder_ / "victim", staging);
  // The staging path is itself a link to victim here, so it is refused and victim stays.
  EXPECT_EQ(remove(staging), "ok false");
  EXPECT_TRUE(fs::exists(folder_ / "victim" / "keep"));
  fs::remove(staging);
  fs::path realParent = folder_ / "real";
  fs::create_directories(realParent / (std::string(".velto-download-") + kUUID));
  fs::create_directory_symlink(realParent, folder_ / "linked");
  // The parent on the path is a link to a real folder, so the staging folder behind it is refused
  // and kept.
  EXPECT_EQ(remove(folder_ / "linked" / (std::string(".velto-download-") + kUUID)), "ok false");
  EXPECT_TRUE(fs::exists(realParent / (std::string(".velto-download-") + kUUID)));
  // Only the exact staging form is removed; a file in its place is left.
  std::ofstream(staging) << "file";
  // A regular file under the staging name isn't the expected form and is left.
  EXPECT_EQ(remove(staging), "ok false");
  EXPECT_EQ(remove(downloads / "not-staging"), "ok false");
  // A doubled slash before the name doesn't count as the exact form and is refused.
  EXPECT_EQ(remove(downloads.string() + "//.velto-download-" + kUUID), "ok false");
  // A path that isn't a string is refused by the argument check before any file is looked at.
  EXPECT_EQ(call("removeDownloadStaging", R"({"path":7})"), "ERR_BAD_ARGS webKit.removeDownloadStaging: path isn't a string");
}

}  // namespace
