/*
 * Checks the WebKit tab's internal pages against fixed inputs. The date sentence of a
 * "dateInvalid" error is read at one fixed moment with validity windows placed hours around it.
 * Outside texts (host, certificate names, the blocked URL) must come out escaped and never as
 * markup. The details and the presence of a proceed link must follow the interstitial's
 * overridable and strict-transport flags.
 */
#include "webkit/webkit_internal_pages.h"

#include <gtest/gtest.h>

namespace {

using velto::Value;
namespace pages = WebKitInternalPages;

// One hour in milliseconds, the unit `interstitialExplanation` takes its time in.
constexpr double kHour = 3600000;
// A fixed "now" in milliseconds, so every case is measured from the same moment.
constexpr double kNow = 1.8e12;

// Builds the certificate description the pages read: a subject with a common name, plus validity
// bounds in milliseconds.
std::optional<Value::Object> validity(double from, double until, const std::string& common = "") {
  return Value::Object{{"subject", Value::Object{{"commonName", common}}}, {"validFrom", from}, {"validUntil", until}};
}

// The expectations pin the day counting. An expiry 36 hours ago must read "in the last day" and
// one 50 hours ago "2 days ago". A start 20 hours ahead must read "tomorrow" and one 30 hours
// ahead "2 days in the future". Only the expired cases may mention the clock.
TEST(InternalPagesTest, TheDateSentenceCountsWholeDaysAndOnlyAnExpiryAsksAboutTheClock) {
  struct Case {
    double from, until;
    std::string says;
    bool clock;
  } cases[] = {
      {kNow - 900 * kHour, kNow - 36 * kHour, "its security certificate expired in the last day.", true},
      {kNow - 900 * kHour, kNow - 50 * kHour, "its security certificate expired 2 days ago.", true},
      {kNow + 20 * kHour, kNow + 900 * kHour, "its security certificate is supposedly from tomorrow.", false},
      {kNow + 30 * kHour, kNow + 900 * kHour, "its security certificate is supposedly from 2 days in the future.", false},
  };
  for (const Case& c : cases) {
    std::string text = pages::interstitialExplanation("dateInvalid", "a.test", validity(c.from, c.until), kNow);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // The clock sentence must appear exactly when `clock` is set, not merely be allowed.
    EXPECT_EQ(text.find("Your computer's clock is currently set to ") != std::string::npos, c.clock) << text;
  }
}

TEST(InternalPagesTest, ACertificateWithoutDatesNeverGetsASentenceCountedFrom1970) {
  // No certificate at all and a certificate whose bounds are both zero must both count as missing
  // dates.
  for (const auto& certificate : {std::optional<Value::Object>(), validity(0, 0)}) {
    std::string text = pages::interstitialExplanation("dateInvalid", "a.test", certificate, kNow);
    EXPECT_NE(text.find("its security certificate has no validity dates."), std::string::npos) << text;
    EXPECT_EQ(text.find("days ago"), std::string::npos);
    EXPECT_EQ(text.find("clock"), std::string::npos);
  }
}

TEST(InternalPagesTest, OutsideTextsAreShownLiterallyAndNeverBreakOutOfTheirElement) {
  // The host mixes quotes, angle brackets and an already-escaped entity. The expected `&amp;amp;`
  // shows that the existing `&` is escaped again, never passed through as an entity.
  const std::string host = "a\"b'<c>&amp;";
  // Fields in declaration order: url, errors, trust, fingerprint, overridable, strictTransport.
  WebKitInterstitial interstitial{"https://x.test/", {"nameMismatch"}, std::nullopt, "F", true, false};
  std::string page = pages::interstitialPage(interstitial, host, validity(1, 2, "<i>evil</i>"), "T");
  EXPECT_EQ(page.find("<c>"), std::string::npos);
  EXPECT_EQ(page.find("<i>evil"), std::string::npos);
  EXPECT_NE(page.find("a&quot;b&#39;&lt;c&gt;&amp;amp;"), std::string::npos);
  EXPECT_NE(page.find("&lt;i&gt;evil&lt;/i&gt;"), std::string::npos);
  // "nameMismatch" must map to the common-name code.
  EXPECT_NE(page.find("ERR_CERT_COMMON_NAME_INVALID"), std::string::npos);
  EXPECT_NE(page.find("href=\"velto-page://page/proceed/T\""), std::string::npos);
  EXPECT_NE(page.find("href=\"velto-page://page/back/T\""), std::string::npos);

  // The blocked URL is placed inside an href attribute, so quotes and `&` must be escaped there
  // too.
  std::string blocked = pages::strictBlockPage("https://t.test/?a=1&b=\"><script>", "T");
  EXPECT_EQ(blocked.find("<script>"), std::string::npos);
  EXPECT_NE(blocked.find("href=\"https://t.test/?a=1&amp;b=&quot;&gt;&lt;script&gt;\""), std::string::npos);
  EXPECT_NE(blocked.find("<title>Page blocked</title>"), std::string::npos);
}

// Revoked and strict-transport errors must explain why there is no way through. The proceed link
// must exist only when the interstitial is overridable.
TEST(InternalPagesTest, TheDetailsFollowWhetherTheErrorMayBeOverridden) {
  struct Case {
    std::vector<std::string> errors;
    bool overridable, strict;
    std::string has;
    bool proceed;
  } cases[] = {
      {{"revoked"}, false, true, "because its certificate has been revoked.", false},
      {{"authorityInvalid"}, false, true, "right now because the website uses HSTS.", false},
      {{"invalid"}, false, false, "scrambled credentials that Velto cannot process.", false},
      {{"authorityInvalid"}, true, false, "not trusted by your computer's operating system.", true},
  };
  for (const Case& c : cases) {
    WebKitInterstitial interstitial{"https://x.test/", c.errors, std::nullopt, "F", c.overridable, c.strict};
    std::string page = pages::interstitialPage(interstitial, "x.test", std::nullopt, "T");
    EXPECT_NE(page.find(c.has), std::string::npos) << c.has;
    EXPECT_EQ(page.find("id=\"proceed\"") != std::string::npos, c.proceed) << c.has;
  }
  // An error name outside the table falls back to the generic invalid-certificate code.
  EXPECT_EQ(pages::netErrorName("somethingElse"), "NET::ERR_CERT_INVALID");
}

}  // namespace
