/*
 * Checks the WebKitHub helpers that turn engine cookie dictionaries into NSHTTPCookie values,
 * decide which URLs a cookie is sent to, key and date-check cookies, snap zoom and read the Safari
 * version, and checks the strict reading of stamped page messages. Each test runs a table of
 * inputs against expected results and prints the input on failure. Expiry cases are built from
 * now() so they stay valid whenever the tests run.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/foundation/clock.h"
#include "webkit/webkit_hub.h"

namespace {

using webkit::NSHTTPCookie;
using webkit::NSHTTPCookieSameSite;

// Wall-clock time in seconds as a double: wallMillis divided by 1000, so 1500 ms gives 1.5.
double now() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }

// Dereferences the parse result without checking it, so every input given here must be valid JSON;
// "[1]" parses but is not an object.
velto::Value dict(const std::string& json) { return *velto::parseJSON(json); }

TEST(WebKitCookies, EngineDictionariesBecomeCookiesOrAreRefused) {
  // Shared name, value and domain fields; each case appends one more field and closes the braces
  // itself.
  const std::string base = R"("name":"n","value":"v","domain":".site.test")";
  struct Case {
    std::string json;
    bool taken;
  } cases[] = {
      {"{" + base + R"(,"partitionKey":null})", true},
      {"{" + base + R"(,"partitionKey":"https://top.test"})", false},
      {"{" + base + R"(,"partitionKeyOpaque":true})", false},
      {"{" + base + R"(,"expires":1})", false},  // expired
      {R"({"name":"","value":"v","domain":"d.test"})", false},
      {R"({"name":"n","value":"v","domain":""})", false},
      {R"({"name":"n","domain":"d.test"})", false},
      {R"({"name":"n","value":"","domain":"d.test"})", true},
      {"[1]", false},
  };
  // The expectations: a non-null partition key or an opaque partition refuses the cookie, an
  // expiry of 1 lies in the past and refuses it, and an empty name, an empty domain or a missing
  // value refuses it. An empty value is still taken, and a non-object is refused.
  for (const Case& c : cases) EXPECT_EQ(WebKitHub::httpCookie(dict(c.json)).has_value(), c.taken) << c.json;

  // An expiry of 0 makes the cookie session-only, and an empty path comes back as "/".
  auto session = WebKitHub::httpCookie(dict("{" + base + R"(,"expires":0,"path":""})"));
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isSessionOnly());
  EXPECT_EQ(session->path, "/");
  // The session flag keeps the cookie even though its past expiry of 1 would refuse it on its own.
  auto sessionFlag = WebKitHub::httpCookie(dict("{" + base + R"(,"session":true,"expires":1})"));
  ASSERT_TRUE(sessionFlag);
  EXPECT_TRUE(sessionFlag->isSessionOnly());
  // One hour ahead is a real expiry: expiresDate is set, and the secure and httpOnly flags carry
  // over.
  auto later = WebKitHub::httpCookie(dict("{" + base + R"(,"expires":)" + std::to_string(now() + 3600) +
                                          R"(,"secure":true,"httpOnly":true})"));
  ASSERT_TRUE(later && later->expiresDate);
  EXPECT_TRUE(later->secure && later->httpOnly);

  // Only the exact text "Strict" gives strict and "None" gives no policy; lowercase "strict",
  // "lax", "Lax" and null all give lax.
  struct Policy {
    std::string given;
    std::optional<NSHTTPCookieSameSite> policy;
  } policies[] = {{"\"lax\"", NSHTTPCookieSameSite::lax},
                  {"\"strict\"", NSHTTPCookieSameSite::lax},
                  {"\"Lax\"", NSHTTPCookieSameSite::lax},
                  {"\"Strict\"", NSHTTPCookieSameSite::strict},
                  {"\"None\"", std::nullopt},
                  {"null", NSHTTPCookieSameSite::lax}};
  for (const Policy& p : policies) {
    auto cookie = WebKitHub::httpCookie(dict("{" + base + R"(,"sameSite":)" + p.given + "}"));
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->sameSitePolicy, p.policy) << p.given;
  }
}

TEST(WebKitCookies, CookiesGoOnlyWhereTheyBelong) {
  // Positional fields: name, value, domain, path, expiry in seconds, secure, httpOnly, and two
  // optionals left unset.
  NSHTTPCookie domain{"a", "1", ".site.test", "/", std::nullopt, false, false, std::nullopt, std::nullopt};
  NSHTTPCookie host{"b", "2", "www.site.test", "/docs", std::nullopt, false, false, std::nullopt, std::nullopt};
  NSHTTPCookie secure{"c", "3", "site.test", "/", std::nullopt, true, false, std::nullopt, std::nullopt};
  NSHTTPCookie expired{"d", "4", "site.test", "/", now() - 10, false, false, std::nullopt, std::nullopt};
  struct Case {
    const NSHTTPCookie* cookie;
    std::string url;
    bool sent;
  } cases[] = {
      {&domain, "http://site.test/", true},
      {&domain, "http://deep.www.SITE.test/x", true},
      {&domain, "http://othersite.test/", false},
      {&host, "http://www.site.test/docs", true},
      {&host, "http://www.site.test/docs/x", true},
      {&host, "http://www.site.test/docsx", false},
      {&host, "http://a.www.site.test/docs", false},
      {&secure, "http://site.test/", false},
      {&secure, "https://site.test/", true},
      {&expired, "http://site.test/", false},
      {&domain, "not a url", false},
  };
  // A leading-dot domain reaches the bare domain and any subdomain, case-insensitively. The host
  // cookie reaches only its exact host at /docs or below a slash, so /docsx is refused. Secure
  // goes only over https, and an expired cookie or an unparseable URL gets nothing.
  for (const Case& c : cases) EXPECT_EQ(WebKitHub::sends(*c.cookie, c.url), c.sent) << c.cookie->name << " " << c.url;

  NSHTTPCookie noPath = domain;
  noPath.path = "";
  // The key joins name, domain and path with \x01; an empty path is counted as "/".
  EXPECT_EQ(WebKitHub::carryKey(noPath), std::string("a\x01.site.test\x01/"));

  NSHTTPCookie made = domain;
  // The created time is based on now() minus the fixed constant, so this value is 100 seconds in
  // the past on that scale and is accepted. A value far in the past and one an hour ahead are both
  // rejected.
  made.created = (now() - 978307200) - 100;
  EXPECT_TRUE(WebKitHub::created(made));
  made.created = -4e7;  // 1999
  EXPECT_FALSE(WebKitHub::created(made));
  made.created = (now() - 978307200) + 3600;  // an hour ahead
  EXPECT_FALSE(WebKitHub::created(made));
}

TEST(WebKitHubValues, ZoomSnapsAndTheUserAgentVersionKeepsTwoParts) {
  struct Case {
    double zoom;
    double level;
  } cases[] = {{7, 5.0}, {0.1, 0.25}, {1.04, 1.0}, {1.05, 1.0}, {0.7085, 0.667}, {2.25, 2.0}};
  // Expected snaps: 7 clamps to 5.0, 0.1 to 0.25, 1.04 and 1.05 both go to 1.0, 0.7085 to 0.667
  // and 2.25 to 2.0.
  for (const Case& c : cases) EXPECT_EQ(WebKitHub::snappedZoom(c.zoom), c.level) << c.zoom;
  // At most the first two dot-separated parts are kept. A text with no usable parts, or no text at
  // all, falls back to "18.6".
  EXPECT_EQ(WebKitHub::safariVersionFrom(std::string("18.6.1")), "18.6");
  EXPECT_EQ(WebKitHub::safariVersionFrom(std::string("26")), "26");
  EXPECT_EQ(WebKitHub::safariVersionFrom(std::string("..")), "18.6");
  EXPECT_EQ(WebKitHub::safariVersionFrom(std::nullopt), "18.6");
  EXPECT_EQ(WebKitHub::safariVersion(), "18.6");  // no such bundle here
  WebKitHub::endPrivateSessionIfStarted("");  // nothing to end, and no hub is made for it
  EXPECT_FALSE(WebKitHub::started());
}

}  // namespace

namespace {

TEST(WebKitPageMessages, StampedBodiesAndHubMessagesAreReadStrictly) {
  // __veltoBody becomes the body and __veltoFrame gives the frame facts. The out-of-range port
  // reads as 0 while the host is still kept.
  auto read = webkit::WKStampedMessage::read(*velto::parseJSON(
      R"({"__veltoBody":{"kind":"k","data":null,"frame":7},"__veltoFrame":{"origin":"https://a.test:99999999999","url":"u","main":"yes"}})"));
  EXPECT_EQ(read.frameInfo.securityOrigin.host, "a.test");
  EXPECT_EQ(read.frameInfo.securityOrigin.port, 0);
  EXPECT_FALSE(read.frameInfo.isMainFrame);  // only a Boolean true counts
  auto parts = WebKitHub::pageMessage(read.body);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->kind, "k");
  EXPECT_EQ(parts->frame, "");  // not text
  EXPECT_TRUE(parts->data.isNull());
  // Refused: a non-object, a non-string kind, a missing kind and a bare string.
  for (const char* bad : {R"([1])", R"({"kind":1})", R"({"data":{}})", R"("kind")"}) {
    EXPECT_FALSE(WebKitHub::pageMessage(*velto::parseJSON(bad))) << bad;
  }
  // Unstamped: the whole value is the body and there are no frame facts.
  auto bare = webkit::WKStampedMessage::read(*velto::parseJSON(R"({"kind":"k"})"));
  EXPECT_EQ(bare.body["kind"], velto::Value("k"));
  EXPECT_TRUE(bare.frameInfo.securityOrigin.host.empty());
}

}  // namespace
