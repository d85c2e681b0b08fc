/*
 * Drives VeltoWebView's siteData, pageCookies and clearSiteData against an engine test page,
 * checking answers as JSON text. Some tests let calls complete on their own; others hold the
 * developer-tools calls, answer or fail each by method name, and move the main run loop's clock to
 * force timeouts. The checks cover which inputs are accepted, the per-request limits, the fallback
 * cookie read, null storage on timeout or size, one answer per pageCookies call, and WebOrigin's
 * table of addresses.
 */
#include "host/page_view/site_data.h"

#include <gtest/gtest.h>

#include "host/page_view/engine_page_test.h"

namespace {

using velto::Value;
using SiteDataTest = EnginePageTest;

// The test text must parse.
Value json(const std::string& text) { return velto::parseJSON(text).value(); }

// Runs one request to its answer; "<none>" when it answered none, "<pending>" when it didn't answer.
std::string ask(VeltoWebView& view, const std::string& request, std::function<void()> meanwhile = {}) {
  // The answer may come after this returns (a test moving time on): it lands in shared state.
  auto answer = std::make_shared<std::optional<std::optional<Value::Object>>>();
  // The answer may land after ask returns, so it goes into shared state instead of a local.
  view.siteData(json(request).asObject(), [answer](std::optional<Value::Object> a) { *answer = std::move(a); });
  if (meanwhile) meanwhile();
  foundation::RunLoop::main().runUntilIdle();
  // An empty outer optional means the completion never ran; an empty inner one means it answered
  // none.
  if (!*answer) return "<pending>";
  return **answer ? velto::JSONText(Value(***answer)) : "<none>";
}

TEST_F(SiteDataTest, WhatAWriteSetsAReadGetsBack) {
  std::string written = ask(*view_, R"({"op":"write",
      "cookies":[{"name":"sid","value":"1","url":"https://a.test/","secure":true},
                 {"name":"pref","value":"dark","domain":".a.test","path":"/"},
                 {"name":"","value":"x","domain":"a.test"}, {"name":"n","value":2,"domain":"a.test"},
                 {"name":"nohost","value":"x"}, "junk"],
      "remove":[{"name":"gone","domain":"a.test"}, {"name":5}],
      "storage":{"https://a.test":{"set":[["k","v"],["k2","v2"],["bad"]],"remove":["k2",7]},
                 "ftp://a.test":{"set":[["k","v"]]}, "https://b.test":"not a dictionary"}})");
  EXPECT_EQ(written, R"({"cookiesWritten":2,"removed":1,"storageWritten":3})");

  std::string read = ask(*view_, R"({"op":"read","domains":["A.test"],"origins":["HTTPS://A.TEST/page","ftp://a.test",""]})");
  Value answer = json(read);
  ASSERT_TRUE(answer["cookies"].isArray()) << read;
  ASSERT_EQ(answer["cookies"].asArray().size(), 2u) << read;
  EXPECT_EQ(answer["cookies"].asArray()[0]["name"], Value("sid"));
  // k2 was set and then removed in the same write.
  EXPECT_EQ(answer["storage"], json(R"({"https://a.test":[["k","v"]]})")) << "ftp is no web origin";

  // With no domains the cookies are an empty list; each origin gets its own entry.
  EXPECT_EQ(ask(*view_, R"({"op":"read","origins":["https://a.test","https://c.test:8443"]})"),
            R"({"cookies":[],"storage":{"https://a.test":[["k","v"]],"https://c.test:8443":[]}})");
  EXPECT_EQ(ask(*view_, R"({"op":"erase"})"), "<none>");
  // A request without op answers none, like an unknown op.
  EXPECT_EQ(ask(*view_, R"({})"), "<none>");
}

TEST_F(SiteDataTest, CookiesAreThoseOfTheDomainsAndTheirSubdomainsNeverPartitioned) {
  // Held calls wait until the test answers or fails them by method name.
  engine::testing::holdDevToolsCalls(tab_, true);
  std::string read = ask(*view_, R"({"op":"read","domains":["a.test"]})", [&] {
    EXPECT_TRUE(engine::testing::answerDevToolsCall(tab_, "Network.getAllCookies", json(R"({"cookies":[
        {"name":"upper","domain":".A.TEST"}, {"name":"sub","domain":"www.a.test"},
        {"name":"parent","domain":"test"}, {"name":"other","domain":"aa.test"},
        {"name":"part","domain":"a.test","partitionKey":{"topLevelSite":"https://x.test"}},
        {"name":"opaque","domain":"a.test","partitionKeyOpaque":true}, {"name":"nodomain"}]})")));
  });
  Value cookies = json(read)["cookies"];
  ASSERT_TRUE(cookies.isArray()) << read;
  Lines names;
  for (const auto& c : cookies.asArray()) names.push_back(c["name"].asString());
  // "upper" matches after lowering and dot-stripping and "sub" is a subdomain; parent, aa.test,
  // partitioned, opaque and domainless cookies are left out.
  EXPECT_EQ(names, (Lines{"upper", "sub"}));
}

TEST_F(SiteDataTest, AFailedCookieReadFallsBackOnceThenAnswersNone) {
  engine::testing::holdDevToolsCalls(tab_, true);
  std::string read = ask(*view_, R"({"op":"read","domains":["a.test"]})", [&] {
    // The failure makes siteData send the Storage.getCookies fallback, which is answered next.
    EXPECT_TRUE(engine::testing::failDevToolsCall(tab_, "Network.getAllCookies", "not allowed"));
    EXPECT_TRUE(engine::testing::answerDevToolsCall(tab_, "Storage.getCookies",
                                                    json(R"({"cookies":[{"name":"s","domain":"a.test"}]})")));
  });
  EXPECT_EQ(json(read)["cookies"].asArray().size(), 1u) << read;

  // A fallback without a list leaves the cookies unread: the request answers none once the
  // storage read has timed out as well.
  std::optional<std::optional<Value::Object>> answer;
  view_->siteData(json(R"({"op":"read","domains":["a.test"],"origins":["https://a.test"]})").asObject(),
                  [&](std::optional<Value::Object> a) { answer = std::move(a); });
  EXPECT_TRUE(engine::testing::failDevToolsCall(tab_, "Network.getAllCookies", "no"));
  // A cookies value that isn't an array leaves cookies unread.
  EXPECT_TRUE(engine::testing::answerDevToolsCall(tab_, "Storage.getCookies", json(R"({"cookies":"what"})")));
  idle();
  EXPECT_FALSE(answer) << "the storage read still waits";
  // After one second the held storage read times out, the join finishes, and unread cookies make
  // the answer none.
  foundation::RunLoop::main().advance(std::chrono::seconds(1));
  idle();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

TEST_F(SiteDataTest, StorageThatTimesOutOrIsTooLargeReadsAsNull) {
  engine::testing::holdDevToolsCalls(tab_, true);
  std::optional<Value::Object> answer;
  view_->siteData(json(R"({"op":"read","origins":["https://a.test","https://b.test","https://c.test"]})").asObject(),
                  [&](std::optional<Value::Object> a) { answer = std::move(a); });
  std::string big(1000000, 'x');
  // Keys plus values total 2,000,003 UTF-16 units, over the 2,000,000 limit, so this origin reads
  // as null.
  EXPECT_TRUE(engine::testing::answerDevToolsCall(
      tab_, "DOMStorage.getDOMStorageItems",
      Value::object({{"entries", Value::array({Value::array({"k", big}), Value::array({"k2", big})})}})));
  EXPECT_TRUE(engine::testing::answerDevToolsCall(
      tab_, "DOMStorage.getDOMStorageItems",
      Value::object({{"entries", Value::array({Value::array({"k", "v"}), Value::array({"only one"}), 5})}})));
  idle();
  EXPECT_FALSE(answer) << "one origin still waits";
  // The third origin gets no answer and times out, staying null.
  foundation::RunLoop::main().advance(std::chrono::seconds(1));
  idle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(velto::JSONText(Value((*answer)["storage"])),
            R"({"https://a.test":null,"https://b.test":[["k","v"]],"https://c.test":null})");
}

TEST_F(SiteDataTest, ARequestStaysWithinItsLimits) {
  engine::testing::holdDevToolsCalls(tab_, true);
  Value::Array cookies;
  // This cookie has no value, so it takes none of the 2,000 slots.
  cookies.push_back(Value::object({{"name", "bad"}}));
  for (int i = 0; i < 2500; ++i)
    cookies.push_back(Value::object({{"name", "c" + std::to_string(i)}, {"value", "v"}, {"domain", "a.test"}}));
  Value::Array sets3000, sets2000;
  for (int i = 0; i < 3000; ++i) sets3000.push_back(Value::array({"k" + std::to_string(i), "v"}));
  for (int i = 0; i < 2000; ++i) sets2000.push_back(Value::array({"k" + std::to_string(i), "v"}));
  Value::Object request{{"op", "write"},
                        {"cookies", Value::array(std::move(cookies))},
                        {"storage", Value::object({{"https://a.test", Value::object({{"set", Value::array(sets3000)}})},
                                                   {"https://b.test", Value::object({{"set", Value::array(sets2000)}})}})}};
  std::optional<Value::Object> answer;
  view_->siteData(request, [&](std::optional<Value::Object> a) { answer = std::move(a); });
  auto pending = engine::testing::pendingDevToolsCalls(tab_);
  EXPECT_EQ(std::count(pending.begin(), pending.end(), "Network.setCookie"), 2000);
  // The 5,000 sets across both origins share one budget of 4,000 calls.
  EXPECT_EQ(std::count(pending.begin(), pending.end(), "DOMStorage.setDOMStorageItem"), 4000);
  foundation::RunLoop::main().advance(std::chrono::seconds(1));
  idle();
  ASSERT_TRUE(answer) << "every call timed out, and the request still answers";
  EXPECT_EQ(velto::JSONText(Value(*answer)), R"({"cookiesWritten":0,"removed":0,"storageWritten":0})");

  Value::Array domains, origins;
  for (int i = 0; i < 70; ++i) domains.push_back("d" + std::to_string(i) + ".test");
  for (int i = 0; i < 20; ++i) origins.push_back("https://o" + std::to_string(i) + ".test");
  view_->siteData(Value::Object{{"op", "read"}, {"domains", Value::array(domains)}, {"origins", Value::array(origins)}},
                  [&](std::optional<Value::Object> a) { answer = std::move(a); });
  pending = engine::testing::pendingDevToolsCalls(tab_);
  // Only 16 of the 20 origins are read; the 70 domains become 64 inside a single cookie call.
  EXPECT_EQ(std::count(pending.begin(), pending.end(), "DOMStorage.getDOMStorageItems"), 16);
  // Three seconds cover the held cookie call timing out, then its fallback, so nothing is left
  // pending.
  foundation::RunLoop::main().advance(std::chrono::seconds(3));
  idle();
}

TEST_F(SiteDataTest, NothingIsReadOrWrittenForAPrivatePageOrBeforeItsFirstDocument) {
  view_->setProfile("incognito-1");
  EXPECT_EQ(ask(*view_, R"({"op":"read","origins":["https://a.test"]})"), "<none>");
  EXPECT_EQ(ask(*view_, R"({"op":"write","cookies":[{"name":"a","value":"b","domain":"a.test"}]})"), "<none>");
  std::optional<std::optional<Value::Array>> cookies;
  view_->pageCookies({"https://a.test/"}, [&](auto c) { cookies = c; });
  idle();
  ASSERT_TRUE(cookies);
  // pageCookies still answers with a list for the private profile.
  EXPECT_TRUE(*cookies) << "page cookies aren't limited to regular profiles";

  auto fresh = VeltoWebView::make();
  fresh->attachTab(window_->openTab("https://c.test/", profile_, false));
  EXPECT_EQ(ask(*fresh, R"({"op":"read","origins":["https://c.test"]})"), "<none>") << "no document yet";
  EXPECT_EQ(ask(*VeltoWebView::make(), R"({"op":"read"})"), "<none>") << "no tab";
}

TEST_F(SiteDataTest, PageCookiesAnswerOnceByReplyOrTimer) {
  ask(*view_, R"({"op":"write","cookies":[{"name":"a","value":"1","url":"https://a.test/"},
                                          {"name":"b","value":"2","domain":"other.test"}]})");
  std::vector<std::optional<Value::Array>> answers;
  view_->pageCookies({"https://a.test/page"}, [&](auto c) { answers.push_back(c); });
  idle();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  ASSERT_EQ(answers[0]->size(), 1u);
  EXPECT_EQ((*answers[0])[0]["name"], Value("a"));

  engine::testing::holdDevToolsCalls(tab_, true);
  answers.clear();
  view_->pageCookies({"https://a.test/page"}, [&](auto c) { answers.push_back(c); });
  // Two seconds pass both the 1 s call timeout and the 1.2 s timer, yet only one answer arrives.
  foundation::RunLoop::main().advance(std::chrono::seconds(2));
  idle();
  EXPECT_EQ(answers, (std::vector<std::optional<Value::Array>>{std::nullopt}));
  view_->pageCookies({}, [&](auto c) { answers.push_back(c); });
  // Empty urls answer none synchronously, without waiting for idle.
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(SiteDataTest, ClearingTakesThePageOriginsCookiesAndStorage) {
  ask(*view_, R"({"op":"write","cookies":[{"name":"a","value":"1","url":"https://a.test/"},
                                          {"name":"b","value":"2","domain":"b.test"}],
                  "storage":{"https://a.test":{"set":[["k","v"]]}}})");
  std::optional<Value> cleared;
  std::optional<std::string> error;
  view_->clearSiteData([&](std::optional<Value> r, std::optional<std::string> e) {
    cleared = std::move(r);
    error = std::move(e);
  });
  idle();
  ASSERT_TRUE(cleared) << error.value_or("");
  EXPECT_EQ(*cleared, json(R"({"cookies":true,"storage":true})"));
  // Only a.test data is cleared: b.test's cookie stays, and a.test's storage reads as an empty
  // list.
  EXPECT_EQ(ask(*view_, R"({"op":"read","domains":["a.test","b.test"],"origins":["https://a.test"]})"),
            R"({"cookies":[{"name":"b","value":"2","domain":"b.test","path":"/","expires":-1.0,"size":2,)"
            R"("httpOnly":false,"secure":false,"session":true}],"storage":{"https://a.test":[]}})");

  tab_->loadURL(std::string("about:blank"));
  view_->clearSiteData([&](std::optional<Value> r, std::optional<std::string> e) {
    cleared = std::move(r);
    error = std::move(e);
  });
  // about:blank has no origin, so the completion has already run by the time this check executes.
  EXPECT_EQ(*cleared, json(R"({"cookies":false,"storage":false})")) << "no origin: at once";
  EXPECT_FALSE(error);
}

TEST(SiteDataOrigins, WebOriginsAreHttpOrHttpsWithAHost) {
  struct Case {
    const char* text;
    std::optional<std::string> origin;
  } cases[] = {{"HTTPS://Shop.Example:8443/cart", "https://shop.example:8443"},
               {"http://a.test", "http://a.test"},
               {"https://a.test:443/", "https://a.test"},  // the engine's origin: no default port
               {"wss://a.test/", std::nullopt},
               {"https://a b.test/", std::nullopt},
               {"https://user@a.test/x", "https://a.test"},
               {"ftp://a.test/", std::nullopt},
               {"https:///path", std::nullopt},
               {"https://a.test:port/", std::nullopt},
               {"a.test", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(velto_web_view::WebOrigin(c.text), c.origin) << c.text;
  EXPECT_EQ(velto_web_view::StorageId("https://a.test"),
            Value::object({{"storageKey", "https://a.test/"}, {"isLocalStorage", true}}));
}

}  // namespace
