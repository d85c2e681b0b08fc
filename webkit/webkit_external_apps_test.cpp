/*
 * Checks external-app prompts against a test workspace whose default app for "meet" is a Meeting
 * Room bundle. Refused schemes log and keep nothing. Remembering is offered only for trusted
 * origins in regular profiles. An allowance opens later links at once until it is removed. A
 * scheme with no app gets an informational prompt that isn't kept, and the pending list is capped.
 * Origin trust is checked on its own against a table.
 */
#include "webkit/webkit_external_apps.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"

namespace {

class ExternalAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a reset workspace, so opened URLs and default apps don't carry over.
    appkit::testing::resetWorkspace();
    appkit::NSWorkspace::shared().setDefaultApplication("meet", "/opt/apps/Meeting Room.app");
  }
  WebKitStores stores_;
  WebKitExternalApps apps_{stores_};
};

TEST_F(ExternalAppsTest, RefusedSchemesGetNoPrompt) {
  velto::log::Capture capture;
  for (const char* url : {"SMB://server/share", "view-source:https://a.test/", "no scheme at all"}) {
    EXPECT_FALSE(apps_.request(url, std::string("https://a.test"), "")) << url;
  }
  auto lines = capture.lines();
  // Three refusals give three log lines; the schemeless one logs an empty scheme.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[webkit] refused a link to the smb: scheme");
  EXPECT_EQ(lines[2], "[webkit] refused a link to the : scheme");
  EXPECT_TRUE(apps_.pending().empty());
}

TEST_F(ExternalAppsTest, PromptsCanBeRememberedOnlyForTrustedOriginsOfRegularProfiles) {
  // Only an https origin in the default profile may be remembered; an http origin, no origin and
  // the "incognito@" profile all prompt without the option.
  struct Case {
    std::optional<std::string> origin;
    std::string profile;
    bool rememberable;
  } cases[] = {
      {std::string("https://a.test"), "", true},
      {std::string("http://a.test"), "", false},
      {std::nullopt, "", false},
      {std::string("https://a.test"), "incognito@", false},
  };
  for (const Case& c : cases) {
    auto prompt = apps_.request("meet:room/42", c.origin, c.profile);
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["app"], velto::Value("Meeting Room"));
    EXPECT_EQ((*prompt)["title"], velto::Value("Open \u201cMeeting Room\u201d?"));
    EXPECT_EQ(!(*prompt)["remember"].isNull(), c.rememberable) << c.origin.value_or("none") << " " << c.profile;
  }
  auto first = apps_.request("meet:room/1", std::string("https://a.test"), "");
  EXPECT_EQ((*first)["remember"], velto::Value("Always allow https://a.test to open links of this type in Meeting Room"));
  EXPECT_EQ((*first)["message"], velto::Value("https://a.test wants to open this application."));
  std::string id = (*first)["id"].asString();
  // The four loop requests took ids 1 to 4, so this one is 5.
  EXPECT_EQ(id, "wk-external-5");

  apps_.resolve(id, true, true);
  EXPECT_EQ(appkit::NSWorkspace::shared().openedURLs(), std::vector<std::string>{"meet:room/1"});
  // The first answer took the id, so this second answer opens nothing more.
  apps_.resolve(id, true, true);  // answered already
  EXPECT_EQ(appkit::NSWorkspace::shared().openedURLs().size(), 1u);
  // Now the same origin opens the app at once; another origin still asks.
  EXPECT_FALSE(apps_.request("meet:room/2", std::string("https://a.test"), ""));
  EXPECT_EQ(appkit::NSWorkspace::shared().openedURLs().size(), 2u);
  // The allowance is keyed by origin, so a different origin still prompts.
  EXPECT_TRUE(apps_.request("meet:room/3", std::string("https://b.test"), ""));
  ASSERT_EQ(apps_.allowances("").size(), 1u);
  EXPECT_EQ(apps_.allowances("")[0]["scheme"], velto::Value("meet"));
  apps_.removeAllowance("", "https://a.test", "meet");
  // Once the allowance is removed, the same origin is prompted again.
  EXPECT_TRUE(apps_.request("meet:room/4", std::string("https://a.test"), ""));
  EXPECT_TRUE(apps_.allowances("").empty());
}

TEST_F(ExternalAppsTest, ASchemeWithoutAnApplicationIsDescribedAndNotKept) {
  auto prompt = apps_.request("zzfax:123", std::string("https://a.test"), "");
  ASSERT_TRUE(prompt);
  // Without an app, every app-related field is null and the message quotes the scheme.
  for (const char* key : {"app", "appPath", "icon", "remember"}) EXPECT_TRUE((*prompt)[key].isNull()) << key;
  EXPECT_EQ((*prompt)["title"], velto::Value("No application is set to open this link"));
  EXPECT_NE((*prompt)["message"].asString().find("\u201czzfax:\u201d"), std::string::npos);
  // Nothing waits for an app-less prompt, so resolving its id opens nothing.
  EXPECT_TRUE(apps_.pending().empty());
  apps_.resolve((*prompt)["id"].asString(), true, false);
  EXPECT_TRUE(appkit::NSWorkspace::shared().openedURLs().empty());

  auto dropped = apps_.request("meet:x", std::nullopt, "");
  // A declined prompt is removed, so a later accept of the same id does nothing.
  apps_.resolve((*dropped)["id"].asString(), false, false);
  apps_.resolve((*dropped)["id"].asString(), true, false);
  EXPECT_TRUE(appkit::NSWorkspace::shared().openedURLs().empty());

  // The first 50 fill the map; the 51st sees 50 > 49, clears them and adds itself, leaving one.
  for (int i = 0; i < 51; ++i) apps_.request("meet:x", std::nullopt, "");
  EXPECT_EQ(apps_.pending().size(), 1u);  // the 51st found 50 waiting and cleared them
}

TEST(WebKitExternalApps, TrustworthyOrigins) {
  struct Case {
    const char* origin;
    bool trusted;
  } cases[] = {{"https://a.test", true},        {"HTTP://LOCALHOST:8080", true}, {"http://dev.localhost", true},
               {"http://127.0.0.1", true},      {"http://[::1]:3000", true},     {"http://192.168.1.2", false},
               {"http://a.test", false},        {"ftp://a.test", false},         {"https://", false},
               {"garbage", false}};
  for (const Case& c : cases) EXPECT_EQ(WebKitExternalApps::isTrustworthy(c.origin), c.trusted) << c.origin;
}

}  // namespace
