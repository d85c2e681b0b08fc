// The tab core's later life on real pages: a saved history restored when a tab begins, a page
// discarded and woken with its history, a hung page reported and ended, the internal error page
// of an unreachable port, and find counting and stepping through a page's matches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/url.h"
#include "host/page_view/field_providers.h"
#include "platform/appkit/testing.h"
#include "platform/webkit/inspector.h"
#include "webkit/webkit_tab_history.h"
#include "webkit/webkit_tab_testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;
using webkit_tab::testing::Recorder;

// Drives real tabs against the fixture's local server and checks the events each tab records, what
// its web view shows, and the history records it writes.
class WebKitTabLifeTest : public webkit_tab::testing::TabPageTest {
 protected:
  // Closing the tabs first lets any history writes they queue be drained before the base fixture
  // tears down.
  void TearDown() override {
    for (auto& tab : tabs_) tab->close();
    WebKitTabHistory::drain();
    TabPageTest::TearDown();
  }
  // A tab that went from /a to /b.
  std::shared_ptr<webkit_tab::testing::ObservedTab> twoPages(std::optional<std::string> key = std::nullopt) {
    server_.serve("/a", {200, {{"Content-Type", "text/html"}}, html("A")});
    server_.serve("/b", {200, {{"Content-Type", "text/html"}}, html("B")});
    auto t = tab(server_.url("/a"), key);
    EXPECT_TRUE(loaded(*t, "A"));
    t->loadURL(server_.url("/b"), true);
    EXPECT_TRUE(loaded(*t, "B"));
    EXPECT_TRUE(runUntil([&] { return t->webView->canGoBack(); }));
    return t;
  }
  // Uses only the most recent event of that name, so it says nothing about how many times the
  // event was sent.
  bool saw(const WebKitTab& t, const std::string& name) { return recorder(t).last(name) != nullptr; }
  // Counts every recorded event with this name. Tests that expect exactly one new event compare
  // this count before and after.
  size_t countOf(const WebKitTab& t, const std::string& name) {
    size_t n = 0;
    for (const auto& e : recorder(t).events) n += e.name == name;
    return n;
  }
};

TEST_F(WebKitTabLifeTest, ATabBegunWithASavedRecordOfItsPageGetsItsHistoryBack) {
  auto first = twoPages();
  const std::string state = first->webView->sessionState();
  // A record for the key "saved-key" is written by hand, holding /b's URL and the live tab's
  // session state, so that a new tab can adopt it.
  fs::path file = *WebKitTabHistory::file("", "saved-key");
  fs::create_directories(file.parent_path());
  std::ofstream(file) << WebKitTabHistory::record(server_.url("/b"), state, std::nullopt);

  std::vector<std::string> counted;
  // Catches the "webKit.counted" events so the test can check that the history was restored
  // exactly once.
  VeltoEvents::setSender([&](const std::string& name, const Value& data) {
    if (name == "webKit.counted") counted.push_back(data["name"].asString());
  }, "webKit");
  // Restored through "restore:" of its adopt id; its own key has no record.
  auto restored = tab(server_.url("/b#top"), std::string("new-key"), std::string("restore:saved-key"));
  ASSERT_TRUE(loaded(*restored, "B"));
  ASSERT_TRUE(runUntil([&] { return restored->webView->canGoBack(); }));
  EXPECT_EQ(std::count(counted.begin(), counted.end(), "historyRestored"), 1);
  restored->goBack();
  ASSERT_TRUE(loaded(*restored, "A"));
  EXPECT_EQ(restored->webView->URL(), server_.url("/a"));

  // Another page under that key is loaded as asked.
  auto other = tab(server_.url("/a"), std::nullopt, std::string("restore:saved-key"));
  ASSERT_TRUE(loaded(*other, "A"));
  EXPECT_FALSE(other->webView->canGoBack());
}

TEST_F(WebKitTabLifeTest, ADiscardedPageWakesOnReloadWithItsHistoryAndBackGoesToTheEarlierPage) {
  auto t = twoPages("discard-key");
  // The unloading form is refused and leaves the page live, so the next call can still discard it.
  EXPECT_EQ(t->discard(true), "unsupported");
  ASSERT_EQ(t->discard(false), "discarded");
  // After a discard the tab has no web view. Only the kept state and URL remain until it is woken.
  EXPECT_EQ(t->webView, nullptr);
  EXPECT_EQ(recorder(*t).last("discarded")->payload,
            Value(Value::Object{{"url", server_.url("/b")}, {"reason", "external"}}));
  // A second discard does nothing and reports "already".
  EXPECT_EQ(t->discard(false), "already");
  // The discarded page's record was written at once.
  WebKitTabHistory::drain();
  EXPECT_TRUE(fs::exists(*WebKitTabHistory::file("", "discard-key")));

  // Waking builds a new view and emits "ready" once for it. Counting from here isolates that one
  // event from the events of the first load.
  size_t readyBefore = countOf(*t, "ready");
  t->reload();
  ASSERT_NE(t->webView, nullptr);
  EXPECT_EQ(countOf(*t, "ready"), readyBefore + 1);
  ASSERT_TRUE(loaded(*t, "B"));
  ASSERT_TRUE(runUntil([&] { return t->webView->canGoBack(); }));
  t->goBack();
  ASSERT_TRUE(loaded(*t, "A"));

  // Woken by a new URL, it keeps its history and then goes there.
  ASSERT_EQ(t->discard(false), "discarded");
  server_.serve("/c", {200, {{"Content-Type", "text/html"}}, html("C")});
  t->loadURL(server_.url("/c"), true);
  ASSERT_TRUE(loaded(*t, "C"));
  ASSERT_TRUE(runUntil([&] { return t->webView->canGoBack(); }));
  t->goBack();
  ASSERT_TRUE(runUntil([&] { return t->webView->title() == "A" || t->webView->title() == "B"; }));
}

TEST_F(WebKitTabLifeTest, APageDiscardedBeforeAHistoryClearWakesWithItsURLOnly) {
  auto t = twoPages("cleared-key");
  ASSERT_EQ(t->discard(false), "discarded");
  // The clear makes the discarded page's stamp out of date. On waking, the state is dropped and
  // only /b's URL is loaded, so there is no back entry.
  WebKitTabHistory::clear("");
  t->reload();
  ASSERT_TRUE(loaded(*t, "B"));
  EXPECT_FALSE(t->webView->canGoBack());
}

TEST_F(WebKitTabLifeTest, AHungPageIsReportedAndEndedOnTheUsersAnswer) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Busy", "<p>busy")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Busy"));
  // The endless loop starts from a timer so that executeJavaScript returns before the page blocks.
  t->executeJavaScript("setTimeout(() => { for (;;) {} }, 0)");
  // The platform finds the process hung once it leaves a message unanswered: a key press.
  t->focusPage();
  // The pause lets the loop start before the key press is sent. The 30-second wait allows for how
  // slowly the hang is detected.
  runUntil([] { return false; }, 300ms);
  appkit::testing::typeText("x");
  ASSERT_TRUE(runUntil([&] { return saw(*t, "unresponsive"); }, 30s));
  EXPECT_TRUE(t->life.unresponsive);
  // Ending the hang clears "unresponsive" before the process is killed. The termination that
  // follows therefore finds nothing to clear and sends no "responsive", only "crashed".
  t->resolveUnresponsive(true);
  ASSERT_TRUE(runUntil([&] { return saw(*t, "crashed"); }, 20s));
  EXPECT_FALSE(saw(*t, "responsive"));
  EXPECT_FALSE(t->life.unresponsive);
  // A reload brings the page back in a new process.
  t->reload();
  ASSERT_TRUE(loaded(*t, "Busy"));
}

TEST_F(WebKitTabLifeTest, AnUnreachableLoopbackPortShowsTheNetworkErrorPageUnderItsAddress) {
  std::string url = webkit::testing::unreachableLoopbackURL();

  auto t = tab(url);
  // All three conditions are awaited, so the error page has finished loading before its DOM is
  // read.
  ASSERT_TRUE(runUntil([&] { return saw(*t, "loadError") && t->showingError && !t->webView->isLoading(); }));
  const Value& failure = recorder(*t).last("loadError")->payload;
  EXPECT_EQ(failure["url"], Value(url));
  // The error code reported for the refused connection is checked exactly.
  EXPECT_EQ(failure["code"], Value(int64_t(-1004)));
  ASSERT_TRUE(runUntil([&] { return evaluate(*t, "document.querySelector('h1') !== null") == Value(true); }));
  EXPECT_EQ(evaluate(*t, "document.querySelector('h1').textContent"), Value("This site can\u2019t be reached"));
  EXPECT_EQ(evaluate(*t, "document.querySelector('main p').textContent"), Value("127.0.0.1 refused to connect."));
  // The reload link carries this tab's page token, so the link can only be acted on for this tab.
  EXPECT_EQ(evaluate(*t, "document.querySelector('#reload').getAttribute('href')"),
            Value("velto-page://page/reload/" + t->safety.pageToken));
  // The address stays the URL that failed, not an internal error-page URL. The navigation event
  // also reports the host as the title.
  EXPECT_EQ(t->webView->URL(), url);
  ASSERT_TRUE(runUntil([&] {
    auto* n = recorder(*t).last("navigation");
    return n && n->payload["title"] == Value("127.0.0.1") && n->payload["url"] == Value(url);
  }));
}

TEST_F(WebKitTabLifeTest, FindCountsThePagesMatchesAndStepsThroughThemByDirection) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      html("Find", "<p>needle one</p><p>a Needle two</p><p>needle three</p><p>hay</p>")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Find"));
  auto lastFind = [&] { return recorder(*t).last("find"); };
  // Each call waits for a new "find" event, then returns its match count and active index. If no
  // event arrived, it returns empty values.
  auto findFor = [&](const std::string& text, bool forward) {
    size_t before = countOf(*t, "find");
    t->find(text, forward, false);
    EXPECT_TRUE(runUntil([&] { return countOf(*t, "find") > before; })) << text;
    return lastFind() ? std::make_pair(lastFind()->payload["count"], lastFind()->payload["active"])
                      : std::make_pair(Value(), Value());
  };
  using Pair = std::pair<Value, Value>;
  // Matching ignores case: "Needle two" is counted, giving 3 matches. The first search is reported
  // as final.
  EXPECT_EQ(findFor("needle", true), Pair(Value(int64_t(3)), Value(int64_t(1))));
  EXPECT_EQ(lastFind()->payload["final"], Value(true));
  EXPECT_EQ(findFor("needle", true), Pair(Value(int64_t(3)), Value(int64_t(2))));
  // Going backward from match 1 wraps to match 3: the indexes run 1, 2, 1, 3.
  EXPECT_EQ(findFor("needle", false), Pair(Value(int64_t(3)), Value(int64_t(1))));
  EXPECT_EQ(findFor("needle", false), Pair(Value(int64_t(3)), Value(int64_t(3))));
  // Only "needle three" contains "needle th", so the result is 1 of 1. A text with no match, and
  // an empty text, both give 0 of 0.
  EXPECT_EQ(findFor("needle th", true), Pair(Value(int64_t(1)), Value(int64_t(1))));
  EXPECT_EQ(findFor("absent", true), Pair(Value(int64_t(0)), Value(int64_t(0))));
  EXPECT_EQ(findFor("", true), Pair(Value(int64_t(0)), Value(int64_t(0))));
  // Stopping the search with true must leave no selection behind in the page.
  t->stopFinding(true);
  EXPECT_EQ(evaluate(*t, "getSelection().rangeCount"), Value(int64_t(0)));
}

TEST_F(WebKitTabLifeTest, ThePageSourceOpensInANewTabDecodedWithThePagesOwnCharacterSet) {
  // "Привет" in the Cyrillic Windows code page.
  server_.serve("/cyrillic", {200, {{"Content-Type", "text/html; charset=windows-1251"}},
                              "<!doctype html><title>cp</title><p>\xCF\xF0\xE8\xE2\xE5\xF2</p>"});
  auto t = tab(server_.url("/cyrillic"));
  ASSERT_TRUE(loaded(*t, "cp"));
  t->runPageCommand("viewSource");
  ASSERT_TRUE(runUntil([&] { return saw(*t, "openWindow"); }));
  const Value& opened = recorder(*t).last("openWindow")->payload;
  // The source opens as a new window with no URL and an adopt id. A second tab then takes that id.
  EXPECT_EQ(opened["url"], Value(""));
  EXPECT_EQ(opened["disposition"], Value("foreground"));
  ASSERT_TRUE(opened["adoptId"].isString());
  auto listing = tab(std::nullopt, std::nullopt, opened["adoptId"].asString());
  std::string expected = "view-source:" + server_.url("/cyrillic").substr(7);
  ASSERT_TRUE(loaded(*listing, expected));
  EXPECT_EQ(evaluate(*listing, "document.querySelectorAll('td.l')[0].textContent"),
            Value("<!doctype html><title>cp</title><p>\u041F\u0440\u0438\u0432\u0435\u0442</p>"));
  // Source of a page that isn't http, https or file: nothing.
  auto blank = tab(std::string("about:blank"));
  runUntil([&] { return blank->webView && !blank->webView->isLoading(); });
  blank->viewSource();
  // The pause gives a wrongly sent "openWindow" time to arrive before the test checks that none
  // came.
  runUntil([] { return false; }, 300ms);
  EXPECT_FALSE(saw(*blank, "openWindow"));
}

TEST_F(WebKitTabLifeTest, TogglingTheInspectorShowsItAndCountsThenClosesItWithoutCounting) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Inspect")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Inspect"));
  int counted = 0;
  VeltoEvents::setSender([&](const std::string& name, const Value& data) {
    if (name == "webKit.counted" && data["name"] == Value("devTools")) ++counted;
  }, "webKit");
  // Toggling shows the inspector and counts it. Toggling again hides it without counting. Calling
  // with no argument shows it and counts again.
  t->showDevTools(std::string("toggle"));
  EXPECT_TRUE(webkit::WKInspector::isVisible(*t->webView));
  EXPECT_EQ(counted, 1);
  t->showDevTools(std::string("toggle"));
  EXPECT_FALSE(webkit::WKInspector::isVisible(*t->webView));
  EXPECT_EQ(counted, 1);
  t->showDevTools(std::nullopt);
  EXPECT_TRUE(webkit::WKInspector::isVisible(*t->webView));
  EXPECT_EQ(counted, 2);
}

TEST_F(WebKitTabLifeTest, FieldProviderMessagesReachTheServiceOnlyFromFramesOfTheTopPagesOrigin) {
  namespace fp = velto_field_providers;
  fp::testing::reset();
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Fields")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Fields"));
  auto page = velto::url::parse(t->webView->URL());
  ASSERT_TRUE(page && page->port);
  auto frameOf = [](bool main, const std::string& protocol, const std::string& host, int port) {
    webkit::WKFrameInfo info;
    info.isMainFrame = main;
    info.securityOrigin = {protocol, host, port};
    return info;
  };
  const int port = *page->port;
  struct Case {
    webkit::WKFrameInfo frame;
    bool same;
  };
  // The main frame counts as same-origin whatever its origin. For sub-frames, the scheme is
  // compared ignoring case, while a different scheme, port or host name fails. Here localhost is
  // not treated as 127.0.0.1.
  const Case cases[] = {{frameOf(true, "https", "other.test", 0), true},
                        {frameOf(false, "http", "127.0.0.1", port), true},
                        {frameOf(false, "HTTP", "127.0.0.1", port), true},
                        {frameOf(false, "https", "127.0.0.1", port), false},
                        {frameOf(false, "http", "127.0.0.1", 0), false},  // the default port 80 isn't the page's
                        {frameOf(false, "http", "localhost", port), false}};
  for (const auto& c : cases) EXPECT_EQ(t->sameOriginAsTop(c.frame), c.same) << c.frame.securityOrigin.host;

  // Hellos: the main frame's starts the page over; sub-frames beyond 256 push the others out.
  auto main = frameOf(true, "http", "127.0.0.1", port);
  auto sub = frameOf(false, "http", "127.0.0.1", port);
  // 256 sub-frame hellos fill the table, and the main frame's hello then resets it to just "m1".
  for (int i = 0; i < 256; ++i) t->pageMessage("fieldProviderHello", Value(), "s" + std::to_string(i), sub);
  t->pageMessage("fieldProviderHello", Value(), "m1", main);
  EXPECT_EQ(t->webView->scriptFrames.size(), 1u);
  // After 255 more hellos, "m1" plus the sub-frames make 256 entries. One more sub-frame pushes
  // the sub-frames out, but "m1" stays, leaving 2 entries.
  for (int i = 0; i < 255; ++i) t->pageMessage("fieldProviderHello", Value(), "s" + std::to_string(i), sub);
  EXPECT_EQ(t->webView->scriptFrames.size(), 256u);
  t->pageMessage("fieldProviderHello", Value(), "late", sub);
  EXPECT_EQ(t->webView->scriptFrames.size(), 2u);
  EXPECT_TRUE(t->webView->scriptFrames.count("m1") && t->webView->scriptFrames.count("late"));

  // The hint is told only with settings and a known state.
  Value shown = velto::parseJSON(R"({"state":"shown"})").value();
  t->pageMessage("fieldProviderHint", shown, "m1", main);
  EXPECT_FALSE(saw(*t, "fieldProviderHint")) << "no settings for the profile";
  ASSERT_TRUE(fp::SetFieldProviders(velto::parseJSON(R"([{"profile": "", "fields": ["login"]}])").value(), 1, "s"));
  t->pageMessage("fieldProviderHint", velto::parseJSON(R"({"state":"bright"})").value(), "m1", main);
  EXPECT_FALSE(saw(*t, "fieldProviderHint"));
  t->pageMessage("fieldProviderHint", shown, "m1", frameOf(false, "https", "ads.test", 0));
  EXPECT_FALSE(saw(*t, "fieldProviderHint"));
  t->pageMessage("fieldProviderHint", shown, "m1", main);
  ASSERT_TRUE(saw(*t, "fieldProviderHint"));
  EXPECT_EQ(recorder(*t).last("fieldProviderHint")->payload, Value(Value::Object{{"state", "shown"}}));

  // A badge pressed in a hidden tab is refused; a code link from a frame that never said hello is ignored.
  t->setVisible(false);
  // In a hidden tab, a badge press is still answered with "fieldProviderOpened", but with shown
  // false and the reason "hidden".
  t->pageMessage("fieldProvider", velto::parseJSON(R"({"field":"login","generation":1})").value(), "m1", main);
  ASSERT_TRUE(saw(*t, "fieldProviderOpened"));
  EXPECT_EQ(recorder(*t).last("fieldProviderOpened")->payload,
            Value(Value::Object{{"via", "badge"}, {"shown", false}, {"reason", "hidden"}}));
  // The id "stranger" never sent a hello, so its code link is dropped.
  t->pageMessage("verificationCode", velto::parseJSON(R"({"url":"otpauth://totp/x?secret=A","generation":1})").value(),
                 "stranger", main);
  EXPECT_FALSE(saw(*t, "verificationCodeFound"));
  // Without a web view the panel and the code setup answer "noTab" and tell the UI nothing.
  auto bare = std::make_shared<WebKitTab>();
  std::optional<Value> answer;
  bare->showSystemPanel(1, [&](Value result) { answer = result; });
  EXPECT_EQ(answer, Value(Value::Object{{"shown", false}, {"reason", "noTab"}}));
  bare->setUpVerificationCode("t", 1, [&](Value result) { answer = result; });
  EXPECT_EQ(answer, Value(Value::Object{{"opened", false}, {"reason", "noTab"}}));
  fp::testing::reset();
}

TEST_F(WebKitTabLifeTest, ThePageReportsTheChromeColourFromItsMetaItsPinnedHeaderOrItsBackground) {
  struct Case {
    const char* body;
    Value color;
    const char* source;
  };
  // In the third case, the header's rgba(255,0,0,0.6) is blended over the white body. Red stays
  // 255, and green and blue are 0.4 × 255 = 102, which gives #FF6666. In the second case, the
  // background rgb(18,18,18) wins over a white meta colour and gives #121212.
  const Case cases[] = {
      {"<meta name='theme-color' content='#112233'><p>dark meta", Value("#112233"), "meta"},
      {"<meta name='theme-color' content='white'><body style='background: rgb(18, 18, 18)'><p>white on dark",
       Value("#121212"), "background"},
      {"<body style='margin:0;background:#fff'><div style='position:fixed;top:0;left:0;right:0;height:40px;"
       "background:rgba(255,0,0,0.6)'></div><p style='margin-top:60px'>header",
       Value("#FF6666"), "header"},
      {"<meta name='theme-color' content='oklch(0.5 0 0)'><p>grey", Value("#636363"), "meta"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/theme" + std::to_string(n++);
    server_.serve(path, {200, {{"Content-Type", "text/html"}}, html("Theme", c.body)});
    auto t = tab(server_.url(path));
    ASSERT_TRUE(loaded(*t, "Theme"));
    ASSERT_TRUE(runUntil([&] { return !t->of("theme").empty(); })) << c.body;
    // The pause lets later theme reports replace the first one. The last report is the one that is
    // checked.
    runUntil([] { return false; }, 400ms);
    const Value theme = t->of("theme").back();
    EXPECT_EQ(theme["color"], c.color) << c.body;
    EXPECT_EQ(theme["source"], Value(c.source)) << c.body;
  }
}

TEST_F(WebKitTabLifeTest, ScrollingWithoutTheUsersInputNeverReportsADirectionButTheTopIsAlwaysTold) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Long", "<div style='height:5000px'>long</div>")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Long"));
  // The scrolls run in the page's own world, not as user input. The pauses keep each scroll
  // separate.
  evaluate(*t, "scrollTo(0, 600)", webkit::WKContentWorld::page());
  runUntil([] { return false; }, 300ms);
  evaluate(*t, "scrollTo(0, 1200)", webkit::WKContentWorld::page());
  runUntil([] { return false; }, 300ms);
  evaluate(*t, "scrollTo(0, 0)", webkit::WKContentWorld::page());
  ASSERT_TRUE(runUntil([&] { return !t->of("scroll").empty(); }));
  // Every scroll report says "top" and none gives a direction.
  for (const auto& report : t->of("scroll")) EXPECT_EQ(report["state"], Value("top"));
}

TEST_F(WebKitTabLifeTest, EnteringAndLeavingFullScreenAreEachToldOnce) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, html("Full", "<div id=v style='height:100px'>v</div>")});
  auto t = tab(server_.url("/"));
  ASSERT_TRUE(loaded(*t, "Full"));
  t->webView->evaluateJavaScript("document.getElementById('v').requestFullscreen()", nullptr, nullptr);
  ASSERT_TRUE(runUntil([&] { return saw(*t, "fullscreen"); }));
  EXPECT_EQ(recorder(*t).last("fullscreen")->payload, Value(Value::Object{{"fullscreen", true}}));
  t->webView->evaluateJavaScript("document.exitFullscreen()", nullptr, nullptr);
  // Full screen is entered and then left, giving exactly two events: true, then false.
  ASSERT_TRUE(runUntil([&] { return countOf(*t, "fullscreen") == 2; }));
  EXPECT_EQ(recorder(*t).last("fullscreen")->payload, Value(Value::Object{{"fullscreen", false}}));
  // The pause makes sure that no repeated state change sends a third event.
  runUntil([] { return false; }, 300ms);
  EXPECT_EQ(countOf(*t, "fullscreen"), 2u);
}

}  // namespace
