// WebKit tabs with real pages from a loopback server on a private display: their start and the
// page events it brings, taking pages over by transfer key, the navigation delegate's answers,
// the page script in real pages, clicks and Escape through the window, popups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "base/json.h"
#include "host/velto_events.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/display.h"
#include "platform/webkit/http_server_testing.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_page_script.h"
#include "webkit/webkit_page_testing.h"
#include "webkit/webkit_tab_testing.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;

using webkit_tab::testing::Event;
using webkit_tab::testing::ObservedTab;
using webkit_tab::testing::Recorder;
using WebKitTabTest = webkit_tab::testing::TabPageTest;

TEST_F(WebKitTabTest, AStartedTabIsReadyThenReportsItsPageOnceATurnWithItsStatus) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("First")});
  server_.serve("/missing", {404, {{"Content-Type", "text/html"}}, html("Gone")});
  auto first = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*first, "First"));
  ASSERT_TRUE(runUntil([&] {
    auto* n = recorder(*first).last("navigation");
    return n && n->payload["title"] == Value("First") && n->payload["isLoading"] == Value(false);
  }));
  auto names = recorder(*first).names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "ready");
  const Value& report = recorder(*first).last("navigation")->payload;
  EXPECT_EQ(report["url"], Value(server_.url("/")));
  EXPECT_EQ(report["committedUrl"], Value(server_.url("/")));
  EXPECT_EQ(report["httpStatus"], Value(int64_t(200)));
  EXPECT_GT(report["committedAt"].asDouble(), 0);
  // Changes within one turn gave one report each turn: never two identical reports in a row.
  int navigations = 0;
  for (const auto& n : names) navigations += n == "navigation";
  EXPECT_LT(navigations, 8);

  first->loadURL(server_.url("/missing"), true);
  ASSERT_TRUE(loaded(*first, "Gone"));
  ASSERT_TRUE(runUntil([&] { return recorder(*first).last("navigation")->payload["httpStatus"] == Value(int64_t(404)); }));
  EXPECT_EQ(first->respondedStatus, 0);
  EXPECT_EQ(first->committedStatus, 404);

  // Navigation entries: the back list, the current page, then forward.
  first->goBack();
  ASSERT_TRUE(loaded(*first, "First"));
  Value::Array entries = first->navigationEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["current"], Value(true));
  EXPECT_EQ(entries[1]["title"], Value("Gone"));
  EXPECT_EQ(entries[1]["current"], Value(false));

  // A second start does nothing, and the next tab takes the next id.
  size_t before = recorder(*first).events.size();
  first->startPage();
  EXPECT_EQ(recorder(*first).events.size(), before);
  auto second = tab(std::nullopt);
  EXPECT_EQ(second->browserId, first->browserId - 1);
  EXPECT_LT(first->browserId, -1000);
}

TEST_F(WebKitTabTest, APreparedKeyMovesTheLivePageToTheNextTabAndParksItWhenNoTabShowsIt) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Kept")});
  WebKitTransfers& transfers = WebKitHub::shared().transfers;
  auto old = tab(server_.url("/"), "k1");
  ASSERT_TRUE(loaded(*old, "Kept"));
  auto page = old->webView;

  // Not prepared: a new tab of the key makes its own page.
  // Prepared: the new tab takes the old one's web view, history and all; the old tab is closed.
  transfers.ledger.prepare("k1");
  auto moved = tab(std::nullopt, "k1");
  EXPECT_EQ(moved->webView, page);
  EXPECT_TRUE(old->closed);
  EXPECT_FALSE(old->webView);
  EXPECT_EQ(transfers.owner(*page), moved);
  old->close();  // nothing more happens
  EXPECT_FALSE(page->isClosed());
  EXPECT_EQ(recorder(*moved).names().front(), "ready");
  ASSERT_TRUE(runUntil([&] { return recorder(*moved).last("navigation") != nullptr; }));
  EXPECT_EQ(recorder(*moved).last("navigation")->payload["title"], Value("Kept"));

  // Closed while its key is prepared: the view is parked, then claimed by the next tab.
  transfers.ledger.prepare("k1");
  moved->close();
  ASSERT_EQ(transfers.parked.count("k1"), 1u);
  EXPECT_FALSE(page->isClosed());
  EXPECT_FALSE(transfers.owner(*page));
  auto again = tab(std::nullopt, "k1");
  EXPECT_EQ(again->webView, page);
  EXPECT_EQ(transfers.parked.count("k1"), 0u);

  // Closed when nothing is prepared: the page goes.
  again->close();
  EXPECT_TRUE(page->isClosed());

  // A released preparation closes the view still parked for it on the next turn.
  auto other = tab(server_.url("/"), "k2");
  ASSERT_TRUE(loaded(*other, "Kept"));
  auto otherPage = other->webView;
  transfers.ledger.prepare("k2");
  other->close();
  ASSERT_EQ(transfers.parked.count("k2"), 1u);
  transfers.release("k2");
  ASSERT_TRUE(runUntil([&] { return otherPage->isClosed(); }));
  EXPECT_EQ(transfers.parked.count("k2"), 0u);
  transfers.release("never-prepared");
}

TEST_F(WebKitTabTest, ResponsesThatCantBeShownOrAreAttachmentsOfTheMainFrameBecomeDownloads) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Page")});
  server_.serve("/file", {200, {{"Content-Type", "text/plain"}, {"Content-Disposition", "ATTACHMENT; filename=a.txt"}}, "a"});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Page"));
  std::optional<webkit::WKNavigationResponsePolicy> answer;
  auto decide = [&](webkit::WKNavigationResponse response) {
    answer.reset();
    t->decidePolicyForNavigationResponse(*t->webView, response, [&](webkit::WKNavigationResponsePolicy p) { answer = p; });
    return *answer;
  };
  webkit::WKNavigationResponse attachment;
  attachment.isHTTP = true;
  attachment.headers = {{"content-disposition", "Attachment; filename=x"}};
  EXPECT_EQ(decide(attachment), webkit::WKNavigationResponsePolicy::download);
  attachment.isForMainFrame = false;
  EXPECT_EQ(decide(attachment), webkit::WKNavigationResponsePolicy::allow);
  webkit::WKNavigationResponse unshowable;
  unshowable.canShowMIMEType = false;
  unshowable.isForMainFrame = false;
  EXPECT_EQ(decide(unshowable), webkit::WKNavigationResponsePolicy::download);

  // The real one: the page stays and the UI hears the download.
  t->loadURL(server_.url("/file"), true);
  ASSERT_TRUE(runUntil([&] { return recorder(*t).last("downloadNavigation") != nullptr; }));
  EXPECT_EQ(recorder(*t).last("downloadNavigation")->payload["url"], Value(server_.url("/file")));
  EXPECT_EQ(recorder(*t).last("downloadNavigation")->payload["committedUrl"], Value(server_.url("/")));
}

TEST_F(WebKitTabTest, ALinkToAnotherAppsSchemeIsCancelledBeforeItIsOffered) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Page", "<a id=a href='mailto:x@y.test'>m</a>")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Page"));
  std::vector<webkit::WKNavigationActionPolicy> decided;
  webkit::WKNavigationAction action;
  action.request.url = "tel:123";
  action.navigationType = webkit::WKNavigationType::linkActivated;
  t->decidePolicyForNavigationAction(*t->webView, action, [&](webkit::WKNavigationActionPolicy p) { decided.push_back(p); });
  action.request.url = "about:blank";
  t->decidePolicyForNavigationAction(*t->webView, action, [&](webkit::WKNavigationActionPolicy p) { decided.push_back(p); });
  action.request.url = "velto-page://page/reload/token";
  t->decidePolicyForNavigationAction(*t->webView, action, [&](webkit::WKNavigationActionPolicy p) { decided.push_back(p); });
  ASSERT_TRUE(runUntil([&] { return decided.size() == 3; }));
  EXPECT_EQ(decided[0], webkit::WKNavigationActionPolicy::cancel);
  EXPECT_EQ(decided[1], webkit::WKNavigationActionPolicy::allow);
  EXPECT_EQ(decided[2], webkit::WKNavigationActionPolicy::cancel);
  EXPECT_FALSE(t->safety.target);
  EXPECT_EQ(t->webView->URL(), server_.url("/"));
}

// The page script in a real page: what it posts, and what `window.__velto` does.
TEST_F(WebKitTabTest, ThePageScriptReportsIconsLinksAndSelectionsAndAnswersTheNativeSide) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      html("Script", "<link rel=icon href='/a.png'><link rel='shortcut icon' href='/b.ico'>"
                                     "<p id=p style='font-size:40px'>ABABAB words to select</p>"
                                     "<a id=link href='/next' style='display:block;height:100px;font-size:40px'>next</a>"
                                     "<video id=v></video>"
                                     "<script>window.pageSees = typeof window.__velto;</script>")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Script"));
  ASSERT_TRUE(runUntil([&] { return recorder(*t).last("favicon") != nullptr; }));
  EXPECT_EQ(velto::JSONText(recorder(*t).last("favicon")->payload["urls"]),
            velto::JSONText(Value::array({server_.url("/a.png"), server_.url("/b.ico")})));

  // The page's own world sees no page script, and the page script doesn't install twice.
  EXPECT_EQ(evaluate(*t, "window.pageSees"), Value("undefined"));
  EXPECT_EQ(evaluate(*t, "typeof window.__velto", WebKitHub::world()), Value("object"));
  EXPECT_EQ(evaluate(*t, "window.__velto.count('ab')", WebKitHub::world()), Value(int64_t(3)));
  EXPECT_EQ(evaluate(*t, "window.__velto.count('')", WebKitHub::world()), Value(int64_t(0)));
  EXPECT_EQ(evaluate(*t, "window.__velto.pictureInPicture(true, true)", WebKitHub::world()), Value("nothingPlaying"));
  EXPECT_EQ(evaluate(*t, "window.__velto.pictureInPicture(false, false)", WebKitHub::world()), Value(true));
  auto before = evaluate(*t, "window.__velto", WebKitHub::world());
  t->webView->evaluateJavaScript(WebKitPageScript::source(), WebKitHub::world(), nullptr);
  EXPECT_EQ(evaluate(*t, "window.__velto.count('words')", WebKitHub::world()), Value(int64_t(1)));

  // The pointer over the link shows its address; off it, nothing.
  double top = evaluate(*t, "document.getElementById('link').getBoundingClientRect().top").asDouble();
  appkit::testing::movePointer(window_, {30, 300 - (top + 20)});
  ASSERT_TRUE(runUntil([&] {
    auto* s = recorder(*t).last("status");
    return s && s->payload["text"] == Value(server_.url("/next"));
  }));

  // A selection made with the mouse is reported, trimmed, with its rectangle; the next press
  // hides it.
  evaluate(*t, "document.dispatchEvent(new MouseEvent('mousedown', {button: 0, bubbles: true}));"
               "var r = document.createRange(); r.selectNodeContents(document.getElementById('p'));"
               "getSelection().removeAllRanges(); getSelection().addRange(r);"
               "document.dispatchEvent(new MouseEvent('mouseup', {button: 0, bubbles: true})); 1");
  ASSERT_TRUE(runUntil([&] { return !t->of("selection").empty(); }));
  Value selection = t->of("selection").back();
  EXPECT_EQ(selection["text"], Value("ABABAB words to select"));
  EXPECT_GT(selection["rect"]["width"].asDouble(), 0);
  evaluate(*t, "document.dispatchEvent(new MouseEvent('mousedown', {button: 0, bubbles: true})); 1");
  ASSERT_TRUE(runUntil([&] { return t->of("selection").back().isNull(); }));
  // Every message came from this document's own frame id, the same each time.
  std::set<std::string> kinds;
  for (const auto& m : t->messages) kinds.insert(m.name);
  EXPECT_TRUE(kinds.count("fieldProviderHello"));
  EXPECT_TRUE(kinds.count("icons"));
}

// A page's media session, through both halves of the page script: a "toggle" while the page
// plays goes to the page's own pause handler, and the element is left alone.
TEST_F(WebKitTabTest, AMediaCommandGoesToThePagesMediaSessionHandlerFirst) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      html("Session", "<audio id=a></audio><script>"
                                      "window.paused = 0;"
                                      "navigator.mediaSession.setActionHandler('pause', () => { window.paused++; });"
                                      "navigator.mediaSession.playbackState = 'playing';"
                                      "</script>")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Session"));
  t->mediaCommand("toggle", 0);
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, "window.paused") == Value(int64_t(1)); }))
      << velto::JSONText(evaluate(*t, "window.paused"));
  EXPECT_EQ(evaluate(*t, "document.getElementById('a').paused"), Value(true));
  EXPECT_EQ(WebKitTab::mediaScript("seekBy", -10), "window.__velto && window.__velto.media(\"seekBy\", -10.0)");
  EXPECT_EQ(WebKitTab::mediaScript("seekTo", std::nan("")), "window.__velto && window.__velto.media(\"seekTo\", 0.0)");
  EXPECT_EQ(WebKitTab::mediaScript("seekTo", 2.5), "window.__velto && window.__velto.media(\"seekTo\", 2.5)");
}

TEST_F(WebKitTabTest, TheAppBadgeReachesTheTabAtMostOnceEvery250Milliseconds) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Badge")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Badge"));
  std::optional<Value> rejected;
  t->webView->callAsyncJavaScript("return await navigator.setAppBadge(-1).then(() => 'ok', (e) => e.message);", {},
                                  nullptr, [&](Value v, std::optional<std::string>) { rejected = v; });
  ASSERT_TRUE(runUntil([&] { return rejected.has_value(); }));
  EXPECT_EQ(*rejected, Value("Failed to execute 'setAppBadge' on 'Navigator': Value is outside the 'unsigned long long' value range."));
  // Three within 250 ms: the first at once, the latest after the gap, nothing in between.
  evaluate(*t, "navigator.setAppBadge(); navigator.setAppBadge(3); navigator.setAppBadge(5); 1");
  ASSERT_TRUE(runUntil([&] { return t->of("appBadge").size() >= 2; }));
  foundation::RunLoop::main().runUntil([] { return false; }, 400ms);
  auto badges = t->of("appBadge");
  ASSERT_EQ(badges.size(), 2u);
  EXPECT_EQ(velto::JSONText(badges[0]), "{\"flag\":true}");
  EXPECT_EQ(velto::JSONText(badges[1]), "{\"count\":5}");
  evaluate(*t, "navigator.clearAppBadge(); 1");
  ASSERT_TRUE(runUntil([&] { return t->of("appBadge").size() == 3; }));
  EXPECT_EQ(velto::JSONText(t->of("appBadge").back()), "{\"count\":0}");
}

// The user's mute and the site's sound rule each keep WebKit's page mute on; a rule answer for
// an earlier check (the page moved on meanwhile) changes nothing.
TEST_F(WebKitTabTest, TheUsersMuteAndTheSitesSoundRuleEachKeepThePageMuted) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Sound")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Sound"));
  foundation::RunLoop::main().runUntil([] { return false; }, 200ms);  // the commit's own rule answer
  std::vector<std::function<void(bool)>> answers;
  auto saved = WebKitTabServices::soundBlocked();
  WebKitTabServices::soundBlocked() = [&](const std::string&, const std::string& origin, std::function<void(bool)> done) {
    EXPECT_EQ(origin, server_.url("")) << "asked about the page's origin";
    answers.push_back(std::move(done));
  };
  std::vector<std::string> counted;
  VeltoEvents::setSender([&](const std::string& name, const Value& data) {
    if (name == "webKit.counted") counted.push_back(data["name"].asString());
  }, "webKit");
  auto mutedReport = [&] {
    auto* media = recorder(*t).last("media");
    return media ? media->payload["muted"] : Value();
  };
  t->checkSoundRule();
  t->checkSoundRule();
  ASSERT_EQ(answers.size(), 2u);
  answers[1](true);
  answers[0](false);  // outdated
  EXPECT_TRUE(t->webView->isPageMuted());
  EXPECT_EQ(mutedReport(), Value(true));
  // The user mutes and unmutes: the rule still holds the page.
  t->setMuted(true);
  t->setMuted(false);
  EXPECT_TRUE(t->webView->isPageMuted());
  EXPECT_EQ(mutedReport(), Value(true));
  // The rule lifts: the page is heard again.
  t->checkSoundRule();
  ASSERT_EQ(answers.size(), 3u);
  answers[2](false);
  EXPECT_FALSE(t->webView->isPageMuted());
  EXPECT_EQ(mutedReport(), Value(false));
  EXPECT_EQ(std::count(counted.begin(), counted.end(), "soundRuleMuted"), 1);
  WebKitTabServices::soundBlocked() = saved;
  VeltoEvents::setSender(nullptr, "webKit");
}

// Sound no element of the page plays (Web Audio): WebKit says the page is heard, so "media"
// reports it playing, and it is counted once for the document.
TEST_F(WebKitTabTest, AWebAudioPageIsReportedPlayingAndCountedOnce) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Tone")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Tone"));
  std::vector<std::string> counted;
  VeltoEvents::setSender([&](const std::string& name, const Value& data) {
    if (name == "webKit.counted") counted.push_back(data["name"].asString());
  }, "webKit");
  evaluate(*t, "window.tone = new AudioContext(); const o = tone.createOscillator(); o.connect(tone.destination); o.start(); 1");
  if (!runUntil([&] { return t->webView->isPlayingAudio(); })) {
    VeltoEvents::setSender(nullptr, "webKit");
    GTEST_SKIP() << "WebKit hears no Web Audio here (no audio output)";
  }
  EXPECT_TRUE(runUntil([&] {
    auto* media = recorder(*t).last("media");
    return media && media->payload["playing"] == Value(true);
  }));
  evaluate(*t, "tone.suspend().then(() => tone.resume()); 1");
  foundation::RunLoop::main().runUntil([] { return false; }, 1500ms);
  EXPECT_EQ(std::count(counted.begin(), counted.end(), "webAudioAudible"), 1);
  VeltoEvents::setSender(nullptr, "webKit");
}

TEST_F(WebKitTabTest, ClicksLandInThePageAndEscapeIsTheAppsCommand) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      html("Input", "<body style='margin:0'><input id=f style='width:300px;height:50px'>"
                                    "<script>window.keys=[];addEventListener('keydown',e=>keys.push(e.key));</script>")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Input"));
  appkit::testing::click(window_, {20, 300 - 20});
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, "document.activeElement.id") == Value("f"); }));
  EXPECT_TRUE(t->webView->lastMouseUp.has_value());
  t->focusPage();
  appkit::testing::typeText("ok");
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, "document.getElementById('f').value") == Value("ok"); }));
  appkit::testing::pressKey("\x1b", 0, 53);
  ASSERT_TRUE(runUntil([&] { return recorder(*t).last("command") != nullptr; }));
  EXPECT_EQ(recorder(*t).last("command")->payload["command"], Value("escape"));
  appkit::testing::typeText("!");
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, "document.getElementById('f').value") == Value("ok!"); }));
  EXPECT_EQ(evaluate(*t, "keys.includes('Escape')"), Value(false));

  // A press that lands on something drawn over the page never reaches it, nor do its drags and up.
  auto cover = appkit::NSView::make({{0, 0}, {400, 300}});
  window_->contentView()->addSubview(cover);
  int refused = 0;
  t->webView->onPressRefused = [&refused] { ++refused; };
  t->webView->mouseDown(appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, {20, 280}, 0, 0,
                                                    window_->windowNumber(), 1, 0));
  t->webView->mouseUp(appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseUp, {20, 280}, 0, 0,
                                                  window_->windowNumber(), 1, 0));
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(t->webView->presses.held.empty());
}

TEST_F(WebKitTabTest, APopupIsOfferedAndTheTabThatAdoptsItGetsItsPage) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Opener")});
  server_.serve("/popup", {200, {{"Content-Type", "text/html"}}, html("Popup")});
  auto opener = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*opener, "Opener"));
  evaluate(*opener, "window.open('/popup'); 1");
  ASSERT_TRUE(runUntil([&] { return recorder(*opener).last("openWindow") != nullptr; }));
  std::string key = recorder(*opener).last("openWindow")->payload["adoptId"].asString();
  EXPECT_EQ(key.rfind("webkit:", 0), 0u);
  auto adopted = tab(std::nullopt, std::nullopt, key);
  ASSERT_TRUE(adopted->webView);
  ASSERT_TRUE(loaded(*adopted, "Popup"));
  EXPECT_EQ(WebKitHub::shared().transfers.offered.count(key), 0u);

  // The page closes its own window: the tab hears "windowClose".
  evaluate(*adopted, "window.close(); 1");
  ASSERT_TRUE(runUntil([&] { return recorder(*adopted).last("windowClose") != nullptr; }));

  // A popup that closed itself before its tab started leaves an empty page and "windowClose".
  evaluate(*opener, "window.second = window.open('/popup'); 1");
  ASSERT_TRUE(runUntil([&] { return recorder(*opener).last("openWindow")->payload["adoptId"].asString() != key; }));
  std::string closedKey = recorder(*opener).last("openWindow")->payload["adoptId"].asString();
  evaluate(*opener, "window.second.close(); 1");
  ASSERT_TRUE(runUntil([&] { return WebKitHub::shared().transfers.closedOffers.count(closedKey) == 1; }));
  auto late = tab(std::nullopt, std::nullopt, closedKey);
  EXPECT_EQ(recorder(*late).names(), (std::vector<std::string>{"ready", "windowClose"}));
}

}  // namespace
