/*
 * Drives the developer-tools methods through a tab's devToolsCall on a started engine, checking
 * that cookies and local storage are answered per profile, written to the profile folder and read
 * back by a new engine over that folder, and that a tab held by a test gets no answer. Each call
 * waits for the main queue to go idle before reading its answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/json.h"
#include "platform/engine/engine_test_delegates.h"

namespace engine {
namespace {

using velto::Value;

class EngineDevToolsTest : public test::DriveTest {
 protected:
  // Calls a method on the tab and waits for its answer: the reply's JSON text, or "error <text>".
  std::string call(const TabRef& tab, const std::string& method, const char* params = "{}") {
    // A held call answers after this returns (its time-out): the answer lands in shared state.
    auto answer = std::make_shared<std::string>("<none>");
    tab->devToolsCall(method, velto::parseJSON(params).value(), std::chrono::seconds(1),
                      [answer](std::optional<Value> reply, std::optional<std::string> error) {
                        *answer = reply ? velto::JSONText(*reply) : "error " + error.value_or("");
                      });
    idle();
    return *answer;
  }
  ProfileRef privateProfile() {
    ProfileRef made;
    // The completion runs on the main queue, so the profile is only set once idle has run.
    engine_->offTheRecordProfileFor(profile_, [&](ProfileRef p, auto) { made = p; });
    idle();
    return made;
  }
};

TEST_F(EngineDevToolsTest, CookiesAndLocalStorageAreKeptPerProfileAndOutliveTheEngine) {
  TabRef tab = window_->openTab("https://a.test/", profile_, true);
  // The domain and path come from the URL: a host-only "a.test" cookie with path "/app".
  EXPECT_EQ(call(tab, "Network.setCookie", R"({"name":"sid","value":"1","url":"https://a.test/app/x"})"),
            R"({"success":true})");
  EXPECT_EQ(call(tab, "Network.setCookie", R"({"name":"","value":"1","domain":"a.test"})"), R"({"success":false})");
  EXPECT_EQ(call(tab, "Network.setCookie", R"({"name":"sec","value":"2","domain":".a.test","secure":true})"),
            R"({"success":true})");
  EXPECT_EQ(call(tab, "DOMStorage.setDOMStorageItem",
                 R"({"storageId":{"storageKey":"https://a.test/","isLocalStorage":true},"key":"k","value":"v"})"),
            "{}");
  EXPECT_EQ(call(tab, "DOMStorage.setDOMStorageItem", R"({"key":"k","value":"v"})"),
            "error Invalid parameters: storageId");

  // A page's cookies: its host under the cookie's domain, its path under the cookie's, https for secure ones.
  auto names = [&](const std::string& reply) {
    std::string out;
    Value parsed = velto::parseJSON(reply).value();
    for (const auto& c : parsed["cookies"].asArray()) out += c["name"].asString() + " ";
    return out;
  };
  // Only the domain-wide secure cookie covers the subdomain; the host-only sid doesn't.
  EXPECT_EQ(names(call(tab, "Network.getCookies", R"({"urls":["https://www.a.test/app/y"]})")), "sec ");
  EXPECT_EQ(names(call(tab, "Network.getCookies", R"({"urls":["https://a.test/app/y"]})")), "sid sec ");
  // Plain http leaves out the secure cookie.
  EXPECT_EQ(names(call(tab, "Network.getCookies", R"({"urls":["http://a.test/app/y"]})")), "sid ");

  // A private session keeps its own, in memory only.
  TabRef hidden = window_->openTab("https://a.test/", privateProfile(), true);
  ASSERT_TRUE(hidden);
  // The private profile keys its own state, so it starts with an empty jar.
  EXPECT_EQ(names(call(hidden, "Network.getAllCookies")), "");
  call(hidden, "Network.setCookie", R"({"name":"p","value":"1","domain":"a.test"})");

  // A new engine over the same folder reads the regular profile's back.
  testing::reset();
  // The saves queued by the earlier calls already ran during their idle waits, so the files are
  // there to read.
  engine_ = testing::start({"Velto", "--user-data-dir=" + dir_.string()});
  profile_ = engine_->defaultProfile();
  window_ = engine_->newBrowserWindow(profile_, "normal");
  tab = window_->openTab("https://a.test/", profile_, true);
  EXPECT_EQ(names(call(tab, "Storage.getCookies")), "sid sec ");
  EXPECT_EQ(call(tab, "DOMStorage.getDOMStorageItems", R"({"storageId":{"storageKey":"https://a.test/"}})"),
            R"({"entries":[["k","v"]]})");
  // Domains compare with dots stripped, so "a.test" deletes the ".a.test" cookie.
  call(tab, "Network.deleteCookies", R"({"name":"sec","domain":"a.test"})");
  call(tab, "DOMStorage.removeDOMStorageItem", R"({"storageId":{"storageKey":"https://a.test/"},"key":"k"})");
  EXPECT_EQ(names(call(tab, "Network.getAllCookies")), "sid ");
  EXPECT_EQ(call(tab, "DOMStorage.getDOMStorageItems", R"({"storageId":{"storageKey":"https://a.test/"}})"),
            R"({"entries":[]})");
}

TEST_F(EngineDevToolsTest, AHeldTabLeavesItsCallsToTheTest) {
  TabRef tab = window_->openTab("https://a.test/", profile_, true);
  testing::holdDevToolsCalls(tab, true);
  EXPECT_EQ(call(tab, "Network.getAllCookies"), "<none>");
  // Passing the one-second time-out settles the held call before the hold is lifted.
  foundation::RunLoop::main().advance(std::chrono::seconds(1));
  testing::holdDevToolsCalls(tab, false);
  EXPECT_EQ(call(tab, "Network.getAllCookies"), R"({"cookies":[]})");
}

}  // namespace
}  // namespace engine
