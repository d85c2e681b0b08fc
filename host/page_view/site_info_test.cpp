/*
 * Drives a VeltoWebView through the EnginePageTest fixture and the engine's testing hooks, then
 * checks what it emitted. Emitted page events are read from log_, which take() drains. Frame calls
 * are read through replies(). Each test starts with the fixture's view_ attached to tab_. New
 * views are made where a test needs a tab without engine security, or no tab at all.
 */
#include <gtest/gtest.h>

#include "host/page_view/engine_page_test.h"
#include "platform/engine/tab_delegate.h"

namespace {

using velto::Value;
using SiteInfoTest = EnginePageTest;

// Depends on securityInfo calling its completion before it returns; if it did not, the null Value
// would come back.
Value securityOf(VeltoWebView& view) {
  Value answer;
  view.securityInfo([&](Value::Object info) { answer = Value(std::move(info)); });
  return answer;
}

TEST_F(SiteInfoTest, SecurityIsTheEnginesElseTheSchemesLevel) {
  // The fixture's tab has already committed, so the engine's own security object is the one
  // returned here.
  EXPECT_EQ(securityOf(*view_)["level"], Value("secure")) << "the engine's own after the commit";
  log_->take();
  // A new commit makes the engine report security again, and the view passes it on as a security
  // event.
  engine::testing::commitNavigation(tab_, "https://a.test/two");
  EXPECT_EQ(log_->take().back(), R"(security {"level":"secure","url":"https://a.test/two"})");

  struct Case {
    const char* url;
    const char* level;
  } cases[] = {{"HTTP://A.TEST/", "insecure"}, {"https://b.test/", "secure"}, {"file:///tmp/x", "local"}, {"", "local"}};
  for (const auto& c : cases) {
    engine::TabRef tab = engine::ZozuvIzirTab::make(profile_, c.url);  // no engine security yet
    auto view = VeltoWebView::make();
    view->attachTab(tab);
    EXPECT_EQ(securityOf(*view), Value::object({{"level", c.level}, {"url", c.url}, {"origin", Value()}})) << c.url;
  }
  // A view with no tab is the empty-URL case, so it reports local with an empty url.
  EXPECT_EQ(securityOf(*VeltoWebView::make()), Value::object({{"level", "local"}, {"url", ""}, {"origin", Value()}}))
      << "no tab: the empty address";
}

TEST_F(SiteInfoTest, PreferredSizesOfExtensionPagesAreClamped) {
  // Before an extension host is set, out-of-range sizes pass through unclamped. The output equals
  // the input here because the fixture's scale is 1.
  engine::testing::setPreferredSize(tab_, {10, 900});
  EXPECT_EQ(log_->take(), Lines{R"(preferredSize {"width":10.0,"height":900.0})"});
  view_->setExtensionHost(std::string("ext-id"));
  engine::testing::setPreferredSize(tab_, {10, 900});
  engine::testing::setPreferredSize(tab_, {2000, 300});
  EXPECT_EQ(log_->take(), (Lines{R"(preferredSize {"width":25.0,"height":600.0})",
                                 R"(preferredSize {"width":800.0,"height":300.0})"}));
}

TEST_F(SiteInfoTest, MediaAccessMarksCaptureAndPassesEngineRequestsOn) {
  struct Case {
    const char* access;
    bool capturing;
  } cases[] = {{R"({"screen":true})", true}, {R"({"camera":false,"microphone":true})", true},
               {R"({"camera":false})", false}, {"[]", false}};
  for (const auto& c : cases) {
    Value access = velto::parseJSON(c.access).value();
    view_->send(engine::tabsel::didChangeMediaAccess, tab_, access);
    EXPECT_EQ(view_->reports().capturing, c.capturing) << c.access;
    EXPECT_EQ(log_->take(), Lines{"mediaAccess " + std::string(access.isObject() ? c.access : "{}")});
  }
  view_->send(engine::tabsel::externalAppRequest, tab_, Value::object({{"scheme", "zoommtg"}}));
  // A null request is passed on as an empty object rather than dropped.
  view_->send(engine::tabsel::externalAppRequest, tab_, Value());
  EXPECT_EQ(log_->take(), (Lines{R"(externalApp {"scheme":"zoommtg"})", "externalApp {}"}));
}

TEST_F(SiteInfoTest, AutofillAnswersCountOnlyWhenTheEngineTookThem) {
  // An answer counts only when the engine took it: no prompt, a different id, and an id already
  // answered all return false.
  EXPECT_FALSE(view_->answerAutofillPrompt(4, "accept")) << "no prompt shows";
  engine::testing::showAutofillPrompt(tab_, Value::object({{"id", 4}}));
  EXPECT_FALSE(view_->answerAutofillPrompt(5, "accept")) << "another prompt shows";
  EXPECT_TRUE(view_->answerAutofillPrompt(4, "accept"));
  EXPECT_FALSE(view_->answerAutofillPrompt(4, "accept")) << "it is gone now";
}

TEST_F(SiteInfoTest, PasswordAnswersGoToTheTabStillOpen) {
  view_->resolvePasswordPrompt("save", std::string("ann"), std::string("pw"));
  EXPECT_TRUE(tab_->passwordPromptAnswered());
  // After the close, the tab's call count must stay the same; resolvePasswordPrompt checks
  // closed() before it forwards.
  tab_->close();
  auto calls = engine::testing::tabCalls(tab_).size();
  view_->resolvePasswordPrompt("save", std::string("ann"), std::string("pw"));
  EXPECT_EQ(engine::testing::tabCalls(tab_).size(), calls) << "a closed tab is not answered";
}

TEST_F(SiteInfoTest, NotificationActionsReachTheFrameThatShowedIt) {
  setSetting("https://a.test", "notifications", "allow");
  // The notification is posted from frame f4. The idle, take and first replies() calls drain
  // everything it caused, so the final check sees only the action replies.
  post("notification", R"({"id":"n1","title":"Hi"})", "f4", false);
  idle();
  log_->take();
  replies();
  view_->notificationAction("n1", "click");
  view_->notificationAction("n1", "close");
  // The second close finds no entry, since the first close erased it. The unknown id and the empty
  // id are ignored as well.
  view_->notificationAction("n1", "close");
  view_->notificationAction("unknown", "close");
  view_->notificationAction("", "click");
  EXPECT_EQ(replies(), (Lines{R"(f4 notification {"id":"n1","action":"click"})",
                              R"(f4 notification {"id":"n1","action":"close"})"}))
      << "a click keeps the notification; any other action finishes it";
}

}  // namespace
