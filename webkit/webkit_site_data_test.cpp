// Site data for the UI against real WebKit stores: cookies a loopback page set, read and written
// back by domain, local storage through the hidden page with its limits, announcements of
// changed cookie domains and the gate on navigations to other sites.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "host/velto_events.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/display.h"
#include "platform/webkit/http_server_testing.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_site_data.h"
#include "webkit/webkit_stores_testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;

class WebKitSiteDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timers in the code under test fire on the main queue, so the test thread becomes the main
    // thread and the clock runs in real time for the 0.3 s and 0.6 s delays.
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    if (auto error = webkit::Display::open()) GTEST_FAIL() << *error;
    // One folder per process and test name, so parallel runs and earlier leftovers don't share a
    // store.
    folder_ = fs::temp_directory_path() / ("velto-site-data-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    webkit_stores::testing::storesFolder() = folder_.string();
    // A profile of its own each time: the hub keeps a profile's store for the process.
    static int runs = 0;
    profile_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::to_string(++runs);
    // Records every event sent on "webKit", in order, for the tests to inspect.
    VeltoEvents::setSender([this](const std::string& name, const Value& data) { events_.push_back({name, data}); }, "webKit");
  }
  void TearDown() override {
    VeltoEvents::setSender(nullptr, "webKit");
    // Drops the profile's watch and snapshot so nothing of this test's store reaches the next one.
    WebKitSiteData::shared().forget(profile_);
    for (auto& view : views_) WebKitHub::close(*view);
    // WebKit's network process may still be writing the store there.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  Value::Object read(const std::vector<std::string>& domains, const std::vector<std::string>& origins) {
    // The outer optional tells "no answer yet" from an answer of none. A timeout or a none becomes
    // {"none": true}, which makes the expectations on "cookies" fail instead of crashing.
    std::optional<std::optional<Value::Object>> answer;
    WebKitSiteData::shared().read(profile_, domains, origins, [&](std::optional<Value::Object> a) { answer = a; });
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
    return answer && *answer ? **answer : Value::Object{{"none", true}};
  }
  Value::Object write(const Value::Array& set, const Value::Array& remove, const Value::Object& storage) {
    std::optional<std::optional<Value::Object>> answer;
    WebKitSiteData::shared().write(profile_, set, remove, storage, [&](std::optional<Value::Object> a) { answer = a; });
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
    return answer && *answer ? **answer : Value::Object{{"none", true}};
  }
  static std::string names(const Value::Object& read) {
    std::vector<std::string> out;
    // Sorted "name@domain" pairs, so the store's cookie order doesn't matter.
    for (const Value& c : read.find("cookies")->asArray()) out.push_back(c["name"].asString() + "@" + c["domain"].asString());
    std::sort(out.begin(), out.end());
    std::string joined;
    for (const auto& n : out) joined += (joined.empty() ? "" : ",") + n;
    return joined;
  }
  fs::path folder_;
  std::string profile_;
  webkit::testing::LoopbackServer server_;
  std::vector<std::shared_ptr<webkit::WKWebView>> views_;
  std::vector<std::pair<std::string, Value>> events_;
};

TEST_F(WebKitSiteDataTest, CookiesAndStorageAPageSetAreReadByDomainAndOrigin) {
  // The header sets an HttpOnly session cookie "sid"; the script sets a one-hour "pref" and a
  // storage pair, then sets the title to signal that it has run.
  server_.serve("/", {200, {{"Content-Type", "text/html"}, {"Set-Cookie", "sid=abc; Path=/; HttpOnly"}},
                      "<script>document.cookie = 'pref=dark; path=/; max-age=3600';"
                      "localStorage.setItem('theme', 'dark'); document.title = 'set';</script>"});
  auto page = webkit::WKWebView::make({{0, 0}, {400, 300}}, WebKitHub::shared().configuration(profile_));
  ASSERT_TRUE(page);
  views_.push_back(page);
  page->loadRequest({server_.url("/")});
  ASSERT_TRUE(runUntil([&] { return page->title() == "set"; }));

  const std::string origin = server_.url("");
  // The first and third origins give the same origin text and so one storage entry; the ftp one
  // gives none.
  Value::Object got = read({"127.0.0.1"}, {origin + "/some/path", "ftp://127.0.0.1/", origin});
  EXPECT_EQ(names(got), "pref@127.0.0.1,sid@127.0.0.1");
  for (const Value& c : got.find("cookies")->asArray()) {
    EXPECT_EQ(c["httpOnly"].asBool(), c["name"].asString() == "sid");
    EXPECT_EQ(c["session"].asBool(), c["name"].asString() == "sid");
    if (c["name"].asString() == "sid") {
      // A session cookie has no expiry date and so reports -1.
      EXPECT_EQ(c["expires"], Value(-1));
    }
  }
  // Only the stored pair comes back, under the origin without a path.
  EXPECT_EQ(velto::JSONText((*got.find("storage"))), "{\"" + origin + "\":[[\"theme\",\"dark\"]]}");
  // No domains: no cookies, but the storage is still read.
  got = read({}, {origin});
  EXPECT_TRUE(got.find("cookies")->asArray().empty());
  EXPECT_EQ(got.find("storage")->asObject().size(), 1u);
  // An origin with no http or https URL makes no hidden page.
  EXPECT_TRUE(read({}, {"ftp://a.test/"}).find("storage")->asObject().empty());
}

TEST_F(WebKitSiteDataTest, DomainsCoverTheirSubdomainsOnADotBoundaryAndRemovalsMatchExactly) {
  auto cookie = [](const char* name, const char* domain, const char* path = "/") {
    // A fixed far-off expiry, so these cookies aren't session cookies.
    return Value(Value::Object{{"name", name}, {"value", "v"}, {"domain", domain}, {"path", path}, {"expires", 4102444800.0}});
  };
  Value::Object wrote = write({cookie("a", ".Example.TEST"), cookie("b", "www.example.test"), cookie("c", "notexample.test"),
                               cookie("d", "example.test", "/deep")},
                              {}, {});
  EXPECT_EQ(wrote.find("cookies")->asInt(), 4);
  // The stored domain is reported as it was written, dot and capitals included.
  EXPECT_EQ(names(read({"Example.test"}, {})), "a@.Example.TEST,b@www.example.test,d@example.test");
  EXPECT_EQ(names(read({"www.example.test"}, {})), "b@www.example.test");

  // No path matches only "/"; a name differing in case matches nothing; a deletion goes before
  // the new value of the same cookie.
  Value::Array remove{Value(Value::Object{{"name", "d"}, {"domain", "example.test"}}),
                      Value(Value::Object{{"name", "B"}, {"domain", "www.example.test"}}),
                      Value(Value::Object{{"name", "a"}, {"domain", ".EXAMPLE.test"}})};
  Value::Array set{cookie("a", ".example.test")};
  (*set[0].asObject().find("value")) = Value("new");
  wrote = write(set, remove, {});
  // Only "a" is removed, because its domain matches regardless of case. "d" has path "/deep", not
  // the default "/", and "B" differs from "b" in case.
  EXPECT_EQ(velto::JSONText(Value(wrote)), R"({"cookies":1,"removed":1,"storage":0})");
  Value::Object after = read({"example.test"}, {});
  // The new "a" appears under the domain it was written with, and its value shows that the
  // deletion ran before the set.
  EXPECT_EQ(names(after), "a@.example.test,b@www.example.test,d@example.test");
  for (const Value& c : after.find("cookies")->asArray())
    if (c["name"].asString() == "a") {
      EXPECT_EQ(c["value"].asString(), "new");
    }
}

TEST_F(WebKitSiteDataTest, StorageWritesCountTheirChangesAndReadsRefuseWhatIsTooBigOrIllFormed) {
  const std::string a = server_.url(""), b = "http://b.test:8080";
  Value::Object storage{
      {a, Value(Value::Object{{"set", Value::array({Value::array({Value("k"), Value("v")}), Value::array({Value("lonely")})})},
                              {"remove", Value::array({Value("gone"), Value(3)})}})},
      {b, Value(Value::Object{{"set", Value::array({})}})},  // nothing to do: no job
      {"not a url", Value(Value::Object{{"remove", Value::array({Value("x")})}})}};
  // Only origin a can produce changes: b asks for nothing and the last key has no http origin. The
  // expected 2 therefore comes from a's entries alone.
  EXPECT_EQ(write({}, {}, storage).find("storage")->asInt(), 2);

  // 2,000,000 code units in keys and values still read; one more gives null. A lone surrogate
  // makes the whole origin null.
  auto fill = [&](const std::string& origin, const std::string& script) {
    auto page = WebKitSiteData::shared().storage;
    bool done = false;
    page->enqueue(profile_, WebKitHub::shared().stores.dataStore(profile_),
                  {WebKitSiteData::origin(origin).value() + "/", script + " return 0;", {}, [&](auto) { done = true; }});
    EXPECT_TRUE(runUntil([&] { return done; }));
  };
  // Key "k" (1 unit) plus 1999999 x's is exactly 2,000,000 code units, which still reads as an
  // array; the next fill makes it 2,000,001.
  fill(a, "localStorage.clear(); localStorage.setItem('k', 'x'.repeat(1999999));");
  Value::Object got = read({}, {a});
  ASSERT_TRUE(got.find("storage")->asObject().find(a)->isArray());
  fill(a, "localStorage.setItem('k', 'x'.repeat(2000000));");
  EXPECT_TRUE(read({}, {a}).find("storage")->asObject().find(a)->isNull());
  fill(a, "localStorage.clear(); localStorage.setItem('odd', '\\uD800');");
  EXPECT_TRUE(read({}, {a}).find("storage")->asObject().find(a)->isNull());
  // The default port written out is another origin text than the same origin without it.
  got = read({}, {"http://c.test/", "HTTP://C.TEST:80/", "http://c.TEST"});
  EXPECT_EQ(got.find("storage")->asObject().size(), 2u);
}

TEST_F(WebKitSiteDataTest, ChangedCookieDomainsAreAnnouncedOnceTheyHaveSettled) {
  auto cookie = [](const char* name, const char* domain) {
    return Value(Value::Object{{"name", name}, {"value", "v"}, {"domain", domain}, {"path", "/"}});
  };
  // The reply waits until the watch is set, though the first snapshot may still be on its way.
  read({"a.test"}, {});  // watches and takes the first snapshot
  // The UI's own writes become the snapshot without an announcement.
  write({cookie("w", "a.test")}, {}, {});
  // Waits past the 0.3 s debounce so any announcement the write might trigger would have arrived.
  runUntil([] { return false; }, 500ms);
  EXPECT_TRUE(events_.empty());
  server_.serve("/", {200, {{"Content-Type", "text/html"}, {"Set-Cookie", "page=1; Path=/"}}, "<title>set</title>"});
  auto page = webkit::WKWebView::make({{0, 0}, {400, 300}}, WebKitHub::shared().configuration(profile_));
  views_.push_back(page);
  page->loadRequest({server_.url("/")});
  ASSERT_TRUE(runUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_[0].first, "webKit.siteCookiesChanged");
  EXPECT_EQ(events_[0].second["domains"], Value::array({Value("127.0.0.1")}));
  EXPECT_EQ(events_[0].second["profile"].asString(), profile_);
  // The consent stamp is expected to add a string "epoch" to the payload.
  EXPECT_TRUE(events_[0].second["epoch"].isString());
}

TEST_F(WebKitSiteDataTest, TheGateHoldsANavigationToAnotherSiteUntilReleasedOrForSixTenthsOfASecond) {
  WebKitSiteData& data = WebKitSiteData::shared();
  data.watchingGate = true;
  int proceeded = 0;
  auto go = [&] { ++proceeded; };
  // Same host once "A.test" is lower-cased, so the navigation passes straight through.
  EXPECT_FALSE(data.gate(profile_, "https://a.test/two", std::string("https://A.test/one"), go));  // same host
  EXPECT_FALSE(data.gate(profile_, "ftp://b.test/", std::nullopt, go));                          // no origin
  // The "incognito" profile is expected to be private and pass through ungated.
  EXPECT_FALSE(data.gate("incognito", "https://b.test/", std::nullopt, go));
  EXPECT_EQ(proceeded, 3);
  auto first = data.gate(profile_, "https://b.test/", std::nullopt, go);
  auto second = data.gate(profile_, "https://c.test:8443/x", std::string("https://b.test/"), go);
  ASSERT_TRUE(first && second);
  // Ids are "g" followed by a counter, so the second held navigation is numbered one above the
  // first.
  EXPECT_EQ(std::stoll(second->substr(1)), std::stoll(first->substr(1)) + 1);
  data.release(*first);
  data.release(*first);
  // The repeated release of `first` does nothing; `second` is still held.
  EXPECT_EQ(proceeded, 4);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return proceeded == 5; }, 5s));
  // `second` runs only when its 0.6 s timer fires, checked here with some slack as at least 500
  // ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  ASSERT_EQ(events_.size(), 2u);
  // Both held navigations were announced; the second origin keeps its written port.
  EXPECT_EQ(events_[1].second["origin"].asString(), "https://c.test:8443");
  // The shared instance lives on into later tests, so the gate is switched off again.
  data.watchingGate = false;
}

}  // namespace
