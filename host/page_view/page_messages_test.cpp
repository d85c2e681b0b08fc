/*
 * Exercises how a page view handles messages posted from a tab's frames, checking the replies sent
 * back to frames, the events logged for the host and the reports the view keeps. Each test runs on
 * the EnginePageTest fixture. post() delivers a message kind with a JSON body, frame id,
 * main-frame flag and optional origin. idle() lets pending asynchronous work such as site-setting
 * and permission lookups finish, and replies() and log_->take() hand over what has accumulated
 * since their last call. Hooks set on PageMessageTargets() replace the view's handlers so a test
 * can record which ones run and in what order. Process-wide switches on VeltoWebView and field
 * timing are flipped partway through tests, so the expectations depend on the order of calls
 * within each test.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "host/diagnostics/field_timing.h"
#include "host/page_view/engine_page_test.h"
#include "platform/appkit/workspace.h"
#include "host/page_view/field_providers.h"
#include "host/page_view/page_message_targets.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/velto_services.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/window.h"

namespace {

using velto::Value;

using PageMessagesTest = EnginePageTest;

// A hello gets two replies at once, and its config only after the site settings are looked up; the
// frame is then listed as a script frame of the tab.
TEST_F(PageMessagesTest, HelloAnnouncesTheFrameAndGetsItsConfigurationOnceTheSiteSettingsAnswer) {
  post("hello", R"({"url":"https://a.test/page"})", "main-1", true);
  EXPECT_EQ(replies(), (Lines{R"(main-1 peekConfig {"modifier":"shift","split":"altShift","trace":false,"otherSites":false})",
                              R"(main-1 metricsGeneration {"generation":0})"}))
      << "the config waits for the site settings";
  // Letting the settings lookup finish is what produces the config reply.
  idle();
  EXPECT_EQ(replies(), (Lines{R"(main-1 config {"displayMediaPicker":true,"selectionPopover":true,"fieldProvider":false,)"
                              R"("peek":"shift","split":"altShift","peekOtherSites":false})"}));
  EXPECT_EQ(velto_web_view::ScriptFramesOf(tab_), Lines{"main-1"});

  // A sub-frame of another site gets no field provider, and the site's own autoplay setting counts.
  setSetting("https://a.test", "autoplay", "block");
  // The sub-frame config expected below has no displayMediaPicker, selectionPopover or
  // fieldProvider keys.
  VeltoWebView::setDisplayMediaPicker(false);
  post("hello", "{}", "sub-1", false, std::string("https://ads.test"));
  idle();
  Lines sub = replies();
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[1], R"(sub-1 config {"blockAutoplay":true,"peek":"shift","split":"altShift","peekOtherSites":false})");

  // A frame without an http site is answered at once, and a closed tab gets nothing.
  tab_->loadURL(std::string("about:blank"));
  // With an opaque origin there is nothing to look up, so both replies arrive without idle() and
  // no config is expected.
  post("hello", "{}", "sub-2", false, std::string("null"));
  EXPECT_EQ(replies().size(), 2u);
  post("hello", "{}", "main-2", true, std::string("https://a.test"));
  // Closing the tab before idle() means the pending config is never sent, leaving only the two
  // immediate replies.
  tab_->close();
  idle();
  EXPECT_EQ(replies(), (Lines{R"(main-2 peekConfig {"modifier":"shift","split":"altShift","trace":false,"otherSites":false})",
                              R"(main-2 metricsGeneration {"generation":0})"}));
}

// The global autoplay block applies to a site with no setting, while an explicit allow for that
// site removes blockAutoplay from its config.
TEST_F(PageMessagesTest, BlockingAutoplayEverywhereSparesSitesTheUserSet) {
  VeltoWebView::setBlockAutoplayEverywhere(true);
  // Each call uses a new frame id, waits for the settings lookup and returns the last reply, which
  // is the config, or an empty string if nothing was sent.
  auto configOf = [&](const std::string& frame) {
    post("hello", "{}", frame, false, std::string("https://a.test"));
    idle();
    Lines r = replies();
    return r.empty() ? std::string() : r.back();
  };
  EXPECT_NE(configOf("f1").find("\"blockAutoplay\":true"), std::string::npos) << "no setting: blocked";
  setSetting("https://a.test", "autoplay", "allow");
  EXPECT_EQ(configOf("f2").find("blockAutoplay"), std::string::npos) << "the user allowed it";
}

// A main-frame hello resets the page's media state and runs the navigation hooks in a fixed order;
// a sub-frame hello touches none of it.
TEST_F(PageMessagesTest, TheMainFramesHelloStartsANewPageAndSubFramesDoNot) {
  bool held = true;
  Lines steps;
  PageMessageTargets().sendMetricsGenerationTo = [&](VeltoWebView&, const std::string& f) { steps.push_back("metrics " + f); };
  PageMessageTargets().firstPaintScripted = [&](VeltoWebView&) {
    steps.push_back("scripted");
    // held stays true, and the test expects the view to follow this hook with a firstPaint reply
    // to the frame.
    return held;
  };
  PageMessageTargets().clearRequestedURL = [&](VeltoWebView&) { steps.push_back("requested"); };
  // Sets up playing media and an exclusive frame that the main frame's hello must clear.
  post("nowPlaying", R"({"title":"Song","playbackState":"playing"})", "f1", true);
  post("exclusive", R"({"held":1})", "f2", false);
  ASSERT_TRUE(view_->reports().exclusiveFrames);
  EXPECT_EQ(view_->reports().exclusiveFrames->count("f2"), 1u);
  // Discards the events those two posts logged so the checks below see only the hello's effects.
  log_->take();

  post("hello", R"({"url":"https://a.test/page"})", "f3", false);
  EXPECT_TRUE(log_->take().empty()) << "a sub-frame's hello leaves the page media";
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(view_->reports().exclusiveFrames->size(), 1u);

  // The main frame's hello logs a null now-playing state, empties the exclusive frames and calls
  // the hooks as requested, metrics, scripted.
  post("hello", R"({"url":"https://a.test/page"})", "f1", true);
  EXPECT_EQ(log_->take(), Lines{R"(nowPlaying {"state":null})"});
  EXPECT_TRUE(view_->reports().exclusiveFrames->empty());
  EXPECT_EQ(steps, (Lines{"requested", "metrics f1", "scripted"}));
  Lines sent = replies();
  EXPECT_EQ(sent.back(), "f1 firstPaint {}");
  steps.clear();
  // For about:blank only clearRequestedURL is skipped; the metrics and scripted hooks still run.
  post("hello", R"({"url":"about:blank"})", "f1", true);
  EXPECT_EQ(steps, (Lines{"metrics f1", "scripted"})) << "an empty document asked for nothing";
}

// The script-frame list of a tab is capped at 512 and evicts the oldest, and field-provider pushes
// go to every listed frame while hints reach same-site frames only.
TEST_F(PageMessagesTest, ScriptFramesFollowTheTabAndKeepTheNewest512) {
  velto_field_providers::SetFieldProviders(velto::parseJSON(R"([{"profile":"","fields":["login"]}])").value(), 1, "s");
  // Frames f0 to f512 are noted, with even-numbered frames flagged true; in the replies below
  // those are the ones that get a provider object.
  for (int i = 0; i < 513; ++i) view_->noteScriptFrame("f" + std::to_string(i), false, i % 2 == 0);
  auto frames = velto_web_view::ScriptFramesOf(tab_);
  ASSERT_EQ(frames.size(), 512u);
  // f0 was the first in, so the 513th frame evicted it.
  EXPECT_EQ(frames.front(), "f1") << "the 513th pushed out the oldest";
  // Drains earlier replies so the next call holds only the push.
  replies();
  view_->pushFieldProvider();
  // The record of calls keeps the newest 512: the page's call went first, then every frame's.
  Lines pushed = replies();
  // The push makes 513 calls, one for the page and one per frame, and the record keeps the newest
  // 512, so the first entry is f1's.
  ASSERT_EQ(pushed.size(), 512u);
  EXPECT_EQ(pushed[0], "f1 fieldProvider false") << "cross-site frames get false";
  EXPECT_EQ(pushed[1].rfind("f2 fieldProvider {", 0), 0u) << pushed[1];
  // Evicted frames receive nothing.
  EXPECT_EQ(std::count_if(pushed.begin(), pushed.end(), [](const auto& l) { return l.rfind("f0 ", 0) == 0; }), 0);

  view_->pushFieldProviderHint(R"({"label":"x"})");
  // The remaining even frames, f2 to f512, number 256.
  EXPECT_EQ(replies().size(), 256u) << "the hint goes to same-site frames only";
  // peekGone drops the frame from the tab's script-frame list.
  post("peekGone", "", "f2", false);
  EXPECT_EQ(velto_web_view::ScriptFramesOf(tab_).size(), 511u);

}

TEST_F(PageMessagesTest, PeekHelloAnswersTheFieldProviderOnlyToSameSiteFrames) {
  velto_field_providers::SetFieldProviders(velto::parseJSON(R"([{"profile":"","fields":["login"]}])").value(), 1, "s");
  post("peekHello", "", "same", false, std::string("https://a.test"));
  post("peekHello", "", "other", false, std::string("https://b.test"));
  Lines r = replies();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].rfind("same fieldProvider {", 0), 0u) << r[1];
  EXPECT_EQ(r[3], "other fieldProvider false");
}

// Table of small message kinds and the events they should log; for example, appBadge floors 3.7 to
// 3, caps 5e12 at 1000000000, and turns zero, negative or string counts into null, while an opaque
// origin or a sub-frame logs nothing.
TEST_F(PageMessagesTest, SmallKindsEmitWhatTheirFieldsAllow) {
  struct Case {
    const char* kind;
    const char* json;
    bool main;
    const char* origin;
    Lines events;
  } cases[] = {
      {"scroll", R"({"state":"down"})", true, "https://a.test", {R"(scroll {"state":"down"})"}},
      {"scroll", R"({"state":"topmost"})", true, "https://a.test", {}},
      {"scroll", R"({"state":"sideways"})", true, "https://a.test", {}},
      {"drm", R"({"keySystem":"k","stage":"licence"})", false, "https://a.test",
       {R"(protectedMedia {"keySystem":"k","main":false,"stage":"licence"})"}},
      {"drm", R"({"stage":"other"})", true, "https://a.test", {R"(protectedMedia {"keySystem":"","main":true})"}},
      {"appBadge", R"({"count":3.7})", true, "https://a.test",
       {R"(appBadge {"origin":"https://a.test","count":3,"flag":false})"}},
      {"appBadge", R"({"count":5e12})", true, "https://a.test",
       {R"(appBadge {"origin":"https://a.test","count":1000000000,"flag":false})"}},
      {"appBadge", R"({"count":0,"flag":1})", true, "https://a.test",
       {R"(appBadge {"origin":"https://a.test","count":null,"flag":true})"}},
      {"appBadge", R"({"count":-2})", true, "https://a.test",
       {R"(appBadge {"origin":"https://a.test","count":null,"flag":false})"}},
      {"appBadge", R"({"count":"9"})", true, "https://a.test",
       {R"(appBadge {"origin":"https://a.test","count":null,"flag":false})"}},
      {"appBadge", R"({"count":3})", true, "null", {}},
      {"appBadge", R"({"count":3})", false, "https://a.test", {}},
      {"selection", R"({"text":"hi","rect":{"x":1,"y":2,"width":3,"height":4}})", true, "https://a.test",
       {R"(selection {"selection":{"text":"hi","rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}}})"}},
      {"selection", R"({"text":"hi","rect":{"x":1,"y":2,"width":3}})", true, "https://a.test",
       {R"(selection {"selection":null})"}},
      {"notificationClose", R"({"id":""})", false, "https://a.test", {}},
      {"notificationClose", R"({"id":"n9"})", false, "https://a.test", {R"(notificationClose {"id":"n9"})"}},
      {"fieldProviderHint", R"({"state":"shown"})", true, "https://a.test", {}},  // the profile has no provider
  };
  // Every case posts on frame f1, and each case's events are taken straight after its post, so an
  // extra event would fail that case only.
  for (const auto& c : cases) {
    post(c.kind, std::string(c.json), "f1", c.main, std::string(c.origin));
    EXPECT_EQ(log_->take(), c.events) << c.kind << " " << c.json;
  }
  // None of these kinds sends a reply to the frame.
  EXPECT_TRUE(replies().empty());
}

// A pinch of 250 is clamped to 100 and emits one zoom; zero, negative and sub-frame pinches change
// nothing and emit no zoom.
TEST_F(PageMessagesTest, PinchThemeAndExclusiveLandInThePageReports) {
  int zooms = 0;
  PageMessageTargets().emitZoom = [&](VeltoWebView&) { ++zooms; };
  post("pinch", R"({"scale":250})");
  EXPECT_EQ(view_->reports().pinchScale, 100);
  post("pinch", R"({"scale":0})");
  post("pinch", R"({"scale":-1})");
  post("pinch", R"({"scale":1.5})", "f1", false);  // sub-frames don't pinch the page
  EXPECT_EQ(view_->reports().pinchScale, 100);
  EXPECT_EQ(zooms, 1);

  // A theme message records colour and source and sets navigationQueued on the view's sent state.
  post("theme", R"({"color":"#123456","source":"meta"})");
  EXPECT_EQ(view_->reports().theme, "#123456");
  EXPECT_EQ(view_->reports().themeSource, "meta");
  EXPECT_TRUE(view_->sent().navigationQueued);
  post("theme", R"({"source":"manifest"})");
  EXPECT_FALSE(view_->reports().theme) << "an absent colour clears it";

  // peekGone also removes the frame from the exclusive set it joined.
  post("exclusive", R"({"held":true})", "f7", false);
  post("peekGone", "", "f7", false);
  EXPECT_TRUE(view_->reports().exclusiveFrames->empty());
}

// Notifications wait for a permission lookup; without permission the frame is told to close the
// notification and no id-to-frame entry is kept.
TEST_F(PageMessagesTest, NotificationsNeedTheSitesPermissionAndTheirFrameStillShowingThem) {
  const char* note = R"({"id":"n1","title":"Hi","body":"b","silent":1})";
  post("notification", note, "f1", false, std::string("https://a.test"));
  EXPECT_TRUE(log_->take().empty()) << "the permission is asked first";
  idle();
  EXPECT_TRUE(log_->take().empty());
  EXPECT_EQ(replies(), Lines{R"(f1 notification {"id":"n1","action":"close"})"}) << "not allowed: closed again";
  ASSERT_TRUE(view_->reports().notificationFrames);
  EXPECT_EQ(view_->reports().notificationFrames->count("n1"), 0u);

  // With notifications allowed the shown event fills defaults: icon null, tag empty,
  // requireInteraction false, and silent 1 becomes true.
  setSetting("https://a.test", "notifications", "allow");
  post("notification", note, "f1", false, std::string("https://a.test"));
  idle();
  EXPECT_EQ(log_->take(), Lines{R"(notification {"id":"n1","title":"Hi","body":"b","icon":null,"tag":"","silent":true,)"
                                R"("requireInteraction":false,"origin":"https://a.test","tabId":null,"isMainFrame":false})"});

  // An opaque sub-frame has no origin to ask for; the main frame falls back to the page's.
  post("notification", R"({"id":"n2","title":"x"})", "f2", false, std::string("null"));
  idle();
  EXPECT_TRUE(log_->take().empty());
  post("notification", R"({"id":"n3","title":"x"})", "", true, std::string("null"));
  idle();
  EXPECT_EQ(log_->take().size(), 1u);

  // A frame that took the id over meanwhile drops the late answer.
  post("notification", R"({"id":"n4","title":"x"})", "f1", false, std::string("https://a.test"));
  post("notification", R"({"id":"n4","title":"y"})", "f9", false, std::string("https://a.test"));
  idle();
  Lines shown = log_->take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("\"title\":\"y\""), std::string::npos);
}

// Each notification adds an id-to-frame entry; the table accepts a 501st entry, and only the next
// one empties it before adding itself.
TEST_F(PageMessagesTest, TheNotificationTableIsEmptiedPast500Entries) {
  for (int i = 0; i < 501; ++i)
    post("notification", R"({"id":"n)" + std::to_string(i) + R"(","title":"t"})", "f1", false);
  EXPECT_EQ(view_->reports().notificationFrames->size(), 501u) << "500 entries still take a new one";
  post("notification", R"({"id":"last","title":"t"})", "f1", false);
  EXPECT_EQ(view_->reports().notificationFrames->size(), 1u);
  // Lets the pending permission lookups of these posts finish.
  idle();
}

// A screen-capture request is logged for the host UI with its own id, answered to the frame once
// with the page's id, and refused for bad ids, opaque origins and beyond 16 waiting requests.
TEST_F(PageMessagesTest, ScreenCaptureRequestsWaitForTheUIsAnswerAndAreBounded) {
  engine::testing::setDesktopCaptureAudio(true, false);
  post("displayMedia", R"({"id":7,"audio":true,"systemAudio":true,"windowAudio":"window","controller":true})", "f1",
       false, std::string("https://a.test"));
  Lines events = log_->take();
  ASSERT_EQ(events.size(), 1u);
  auto request = velto::parseJSON(events[0].substr(events[0].find(' ') + 1)).value();
  EXPECT_EQ(request["origin"], Value("https://a.test"));
  // The expected audio object has tab and screen true and window set to system.
  EXPECT_EQ(request["audio"], velto::parseJSON(R"({"tab":true,"screen":true,"window":"system"})").value());
  EXPECT_EQ(request["controller"], Value(true));
  EXPECT_TRUE(request["sources"].isArray());
  // The host-side id differs from the page's id 7 and is the one used to resolve.
  std::string id = request["id"].asString();

  // An id that is not waiting is ignored and sends nothing.
  view_->resolveDisplayMedia("not-pending", std::string("screen:1:0"), true);
  EXPECT_TRUE(replies().empty());
  view_->resolveDisplayMedia(id, std::string("screen:1:0"), true);
  // The frame gets its own id 7 back, and the engine receives an allowDesktopCapture request.
  EXPECT_EQ(replies(), Lines{R"(f1 displayMedia {"id":7,"sourceId":"screen:1:0","audio":true})"});
  auto requests = engine::testing::engineRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().find("allowDesktopCapture"), std::string::npos);
  view_->resolveDisplayMedia(id, std::string("screen:1:0"), true);
  EXPECT_TRUE(replies().empty()) << "answered once";

  // Bad ids and a frame without an origin ask nothing; past 16 waiting requests, nothing either.
  for (const char* bad : {R"({"id":0})", R"({"id":2.5})", R"({"id":2147483648})"}) post("displayMedia", bad);
  post("displayMedia", R"({"id":1})", "f2", false, std::string("null"));
  EXPECT_TRUE(log_->take().empty());
  // Seventeen requests while none wait: only the first 16 are logged.
  for (int i = 1; i <= 17; ++i) post("displayMedia", R"({"id":)" + std::to_string(i) + "}");
  events = log_->take();
  EXPECT_EQ(events.size(), 16u);
  std::string first = velto::parseJSON(events[0].substr(events[0].find(' ') + 1)).value()["id"].asString();
  view_->resolveDisplayMedia(first, std::string(), true);
  // Resolving with an empty source sends a null sourceId with audio false.
  EXPECT_EQ(replies(), Lines{R"(f1 displayMedia {"id":1,"sourceId":null,"audio":false})"}) << "no source: refused";
}

// A cross-site frame's field-provider request logs nothing; a hidden view refuses the main frame's
// request and logs the reason hidden.
TEST_F(PageMessagesTest, TheFieldProviderPanelOfAHiddenViewIsRefused) {
  post("fieldProvider", R"({"field":"login","generation":1})", "x", false, std::string("https://b.test"));
  view_->setVisible(false);
  post("fieldProvider", R"({"field":"login","generation":1})");
  EXPECT_EQ(log_->take(), Lines{R"(fieldProviderOpened {"via":"badge","shown":false,"reason":"hidden"})"})
      << "the cross-site frame asked nothing";
}

TEST_F(PageMessagesTest, ALinkDroppedOnThePageOpensOnceWhenTheDragJustEndedOverTheView) {
  // Puts the view in a shown window so a simulated drag can end over it.
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  window->contentView()->addSubview(view_);
  window->makeKeyAndOrderFront(nullptr);
  const char* drop = R"({"url":"https://b.test/"})";
  // Without a recent drag ending over the view, a dropped link is ignored.
  post("linkDrop", drop);
  EXPECT_TRUE(log_->take().empty()) << "no drag ended";

  appkit::testing::drag(window, {10, 10}, {100, 100});
  idle();
  // After the drag, a non-http link and a sub-frame drop still open nothing.
  post("linkDrop", R"({"url":"ftp://b.test/"})");
  post("linkDrop", drop, "f1", false);
  EXPECT_TRUE(log_->take().empty()) << "not a web link; not the main frame";
  // Two drops right after the drag open one foreground window.
  post("linkDrop", drop);
  post("linkDrop", drop);
  EXPECT_EQ(log_->take(), Lines{R"(openWindow {"url":"https://b.test/","disposition":"foreground","userGesture":true})"})
      << "twice within a second opens once";

  // After 1100 ms the drag's release is over a second old, so a drop is ignored until another
  // drag.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1100));
  post("linkDrop", drop);
  EXPECT_TRUE(log_->take().empty()) << "the release was more than a second ago";
  appkit::testing::drag(window, {10, 10}, {100, 100});
  idle();
  post("linkDrop", drop);
  EXPECT_EQ(log_->take().size(), 1u);
  // Detaches the view from the test window.
  view_->removeFromSuperview();
}

// Without the emitZoom hook replaced, a pinch logs a zoom event carrying the scale as a double,
// for whole and fractional values; a main-frame hello also sends the frame its metrics generation.
TEST_F(PageMessagesTest, PinchAndTheMainFramesHelloReachTheViewsOwnConcerns) {
  struct Case {
    const char* json;
    const char* reported;
  } pinches[] = {{R"({"scale":2})", R"("pinchScale":2.0)"}, {R"({"scale":2.5})", R"("pinchScale":2.5)"}};
  for (const Case& c : pinches) {
    post("pinch", c.json);
    Lines events = log_->take();
    ASSERT_EQ(events.size(), 1u) << c.json;
    EXPECT_EQ(events[0].rfind("zoom ", 0), 0u) << events[0];
    EXPECT_NE(events[0].find(c.reported), std::string::npos) << events[0];
  }
  post("hello", R"({"url":"https://a.test/page"})", "main-2", true);
  idle();
  bool toldGeneration = false;
  for (const auto& line : replies()) toldGeneration |= line.rfind("main-2 metricsGeneration ", 0) == 0;
  EXPECT_TRUE(toldGeneration);
}

// Messages are routed to the matching PageMessageTargets hook, and a message from another tab
// reaches none of them.
TEST_F(PageMessagesTest, MessagesOfAnotherTabOrForAnotherConcernGoWhereTheyBelong) {
  Lines seen;
  PageMessageTargets().pageMetrics = [&](VeltoWebView&, const Value& b, bool main) {
    seen.push_back("metrics " + velto::JSONText(b) + (main ? " main" : ""));
  };
  PageMessageTargets().commandWheel = [&](VeltoWebView&, const Value& b) { seen.push_back("wheel " + velto::JSONText(b)); };
  PageMessageTargets().showHeldPage = [&](VeltoWebView&, int reason) {
    seen.push_back(reason == int(VeltoWebView::FirstPaintEnd::loaded)    ? "loaded"
                   : reason == int(VeltoWebView::FirstPaintEnd::painted) ? "painted"
                                                                         : "reason " + std::to_string(reason));
  };
  PageMessageTargets().noteNewTabLink = [&](VeltoWebView&, const std::string& url) { seen.push_back("link " + url); };
  post("pageMetrics", R"({"lcp":1})", "f1", true);
  post("commandWheel", R"({"dy":-1})", "f2", false);
  // firstPaint with a matching URL calls showHeldPage, with loaded when the body says so and
  // painted otherwise; a URL differing only in its fragment matches, the /other path does not.
  post("firstPaint", R"({"url":"https://a.test/page#x","loaded":true})");
  post("firstPaint", R"({"url":"https://a.test/other"})");
  post("firstPaint", R"({"url":"https://a.test/page"})");
  post("newTabLink", R"({"url":"https://n.test/"})", "f3", false);
  EXPECT_EQ(seen, (Lines{R"(metrics {"lcp":1} main)", R"(wheel {"dy":-1})", "loaded", "painted", "link https://n.test/"}));

  seen.clear();
  engine::TabRef stranger = window_->openTab("https://z.test/", profile_, false);
  // The same message as above, but from a tab the view does not own.
  view_->receivePageMessage(stranger, "pageMetrics", std::string(R"({"lcp":1})"), std::string("f"), true, std::nullopt);
  EXPECT_TRUE(seen.empty()) << "only the view's own tab speaks to it";
}

// Perf marks are recorded only while field timing is on, only from the main frame, and only for
// times close to now.
TEST_F(PageMessagesTest, PerformanceMarksAreTakenOnlyWhileFieldTimingIsOnAndNearNow) {
  view_->setTransferKey(std::string("tab-1"));
  double now = VeltoFieldNow();
  // fcp is one second ago and kept; shown is 700000 ms ago, about 11.7 minutes, and dropped.
  std::string perf = R"({"fcp":)" + std::to_string(now - 1000) + R"(,"shown":)" + std::to_string(now - 700000) + "}";
  // Field timing is off here, so this post records nothing.
  post("perf", perf);
  velto_field_timing::SetEnabled(true);
  post("perf", perf, "f2", false);
  post("perf", perf);
  Value marks = velto_field_timing::Drain();
  velto_field_timing::SetEnabled(false);
  ASSERT_TRUE(marks.isArray());
  ASSERT_EQ(marks.asArray().size(), 1u) << velto::JSONText(marks);
  // Each drained mark is an array whose first entries are the transfer key and the mark's name.
  EXPECT_EQ(marks.asArray()[0].asArray()[0], Value("tab-1"));
  EXPECT_EQ(marks.asArray()[0].asArray()[1], Value("fcp")) << "a mark ten minutes off is no mark";
}

// Turning field timing on and off each sends a fieldTiming message to the page.
TEST_F(PageMessagesTest, PagesAreToldWhenFieldTimingGoesOnAndOff) {
  velto_field_timing::SetEnabled(true);
  idle();
  velto_field_timing::SetEnabled(false);
  idle();
  EXPECT_EQ(replies(), (Lines{R"(page fieldTiming {"on":true})", R"(page fieldTiming {"on":false})"}));
}

// A verification-code link is offered only from the main frame and only with the current
// generation, naming the default app for the otpauth scheme.
TEST_F(PageMessagesTest, AVerificationCodeLinkIsOfferedForTheMainFrameOnly) {
  appkit::NSWorkspace::shared().setDefaultApplication("otpauth", "/Applications/Keys.app");
  velto_field_providers::SetFieldProviders(
      velto::parseJSON(R"([{"profile":"","fields":["login","oneTimeCode"],"codeSetup":true}])").value(), 1, "s");
  const char* link = R"({"generation":1,"url":"otpauth://totp/a?secret=ABC"})";
  post("verificationCode", link, "sub", false);
  // Generation 2 does not match the generation 1 passed when the providers were set, so it is
  // ignored.
  post("verificationCode", R"({"generation":2,"url":"otpauth://totp/a?secret=ABC"})");
  EXPECT_TRUE(log_->take().empty()) << "a sub-frame, an old generation";
  post("verificationCode", link);
  Lines found = log_->take();
  ASSERT_EQ(found.size(), 1u);
  Value payload = velto::parseJSON(found[0].substr(found[0].find(' ') + 1)).value();
  EXPECT_TRUE(payload["token"].isString());
  // The app name is the app path's last part without the .app extension.
  EXPECT_EQ(payload["app"], Value("Keys"));
  EXPECT_EQ(payload["main"], Value(true));
}

// displayMediaHello is answered with the current picker setting, and changing the selection
// popover setting notifies the page only when its value changes.
TEST_F(PageMessagesTest, ProcessWideSettingsReachThePages) {
  post("displayMediaHello", "", "f1", false);
  VeltoWebView::setDisplayMediaPicker(false);
  post("displayMediaHello", "", "f1", false);
  VeltoWebView::setSelectionPopoverEnabled(true);  // unchanged: nothing sent
  VeltoWebView::setSelectionPopoverEnabled(false);
  EXPECT_EQ(replies(), (Lines{R"(f1 config {"displayMediaPicker":true})", "f1 config {}", "page selectionPopover false"}));
  post("hello", "{}", "main", true, std::string("about:blank"));
  idle();
  Lines hello = replies();
  ASSERT_EQ(hello.size(), 3u);  // peekConfig, config (no site settings to wait for), metricsGeneration
  // A later hello's config carries the updated popover setting.
  EXPECT_NE(hello[1].find(R"("selectionPopover":false)"), std::string::npos) << hello[1];
}

}  // namespace
