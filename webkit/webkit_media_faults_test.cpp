// Media faults a page may report and the main frame's target after a response.
#include <gtest/gtest.h>

#include "base/json.h"
#include "webkit/webkit_media_faults.h"

namespace {

using velto::Value;

// Fills only the security origin's protocol and host, with port 0; those two fields are all that
// event reads from the frame.
webkit::WKFrameInfo frame(const std::string& protocol, const std::string& host) {
  webkit::WKFrameInfo info;
  info.securityOrigin = {protocol, host, 0};
  return info;
}

TEST(WebKitMediaFaults, AListedSiteAndItsSubdomainsMatchALongerNameEndingInItDoesNot) {
  struct Case {
    const char* host;
    bool streaming;
  };
  // The empty host equals no site and is too short for the suffix test. netflix.com.evil.test ends
  // in none of the listed names.
  const Case cases[] = {{"netflix.com", true},   {"www.netflix.com", true}, {"assets.nflx.netflix.com", true},
                        {"notnetflix.com", false}, {"netflix.com.evil.test", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(WebKitMediaFaults::isStreamingSite(c.host), c.streaming) << c.host;
}

TEST(WebKitMediaFaults, OnlyAListedReasonFromAnHTTPSFrameOfAListedSiteBecomesAnEvent) {
  Value decode = velto::parseJSON(R"({"reason":"media_error_decode"})").value();
  auto event = WebKitMediaFaults::event(decode, frame("https", "www.netflix.com"), false, true);
  ASSERT_TRUE(event);
  EXPECT_EQ(Value(*event), Value(Value::Object{{"reason", "media_error_decode"}, {"muted", false}, {"blockerActive", true}}));
  EXPECT_FALSE(WebKitMediaFaults::event(decode, frame("http", "www.netflix.com"), false, true));
  EXPECT_FALSE(WebKitMediaFaults::event(decode, frame("https", "video.example.test"), false, true));
  Value unknown = velto::parseJSON(R"({"reason":"media_error_meltdown"})").value();
  EXPECT_FALSE(WebKitMediaFaults::event(unknown, frame("https", "netflix.com"), false, true));
  // A value with no string reason is refused at the first check, before the frame is looked at.
  EXPECT_FALSE(WebKitMediaFaults::event(Value(), frame("https", "netflix.com"), false, true));
  EXPECT_EQ(WebKitMediaFaults::reasons().size(), 42u);
}

TEST(WebKitMediaFaults, TheSitesGoToThePageScriptsAsAJSONListOfPlainNames) {
  auto parsed = velto::parseJSON(WebKitMediaFaults::sitesJSON());
  ASSERT_TRUE(parsed && parsed->isArray());
  ASSERT_EQ(parsed->asArray().size(), WebKitMediaFaults::sites().size());
  // Together with the prefix check below, this shows the text keeps the order of sites() with
  // nothing between the entries.
  EXPECT_EQ(WebKitMediaFaults::sitesJSON().find(' '), std::string::npos);
  EXPECT_EQ(WebKitMediaFaults::sitesJSON().rfind("[\"netflix.com\",\"primevideo.com\",", 0), 0u);
}

TEST(WebKitMainFrameTarget, AResponseWithoutAPageOrTurnedIntoADownloadForgetsTheTarget) {
  struct Case {
    int status;
    bool displays;
    bool kept;
  };
  // Status 0 (not HTTP) keeps the target just as 200 does. 204 and 205 forget it even when the
  // response is displayed, and a download forgets it even at 200.
  const Case cases[] = {{200, true, true}, {0, true, true}, {204, true, false}, {205, true, false}, {200, false, false}};
  for (const auto& c : cases) {
    WebKitMainFrameTarget target{"https://a.test/"};
    target.responded(c.status, c.displays);
    EXPECT_EQ(target.url.has_value(), c.kept) << c.status << " " << c.displays;
  }
}

}  // namespace
