// WebKitGTK under the platform's WebKit shapes, against pages from a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/content_rule_list_store.h"
#include "platform/webkit/display.h"
#include "platform/webkit/features.h"
#include "platform/webkit/http_server_testing.h"
#include "platform/webkit/web_view.h"
#include "base/json.h"

namespace webkit {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WebKitPlatformTest : public ::testing::Test {
 protected:
  // Each test adopts the calling thread as the main queue's thread and uses the real clock, so
  // runUntil's limits pass in wall time. It then opens the display that WKWebView::make needs;
  // when that fails, GTEST_FAIL returns from SetUp and the test is marked failed with the
  // display's error text.
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    if (auto error = Display::open()) GTEST_FAIL() << *error;
    // The folder name joins the process id and the test's name, so tests running at the same time,
    // and each test within one run, get their own store folders.
    folder_ = fs::temp_directory_path() / ("velto-wk-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes whatever an earlier run with the same process id and test name left
    // behind, so every test starts from an empty folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  // Removes the folder together with every data store and content rule list the test created in
  // it.
  void TearDown() override { fs::remove_all(folder_); }
  // Spins the main run loop until `done` returns true or `limit` passes, and returns whether
  // `done` was reached. Every completion, delegate call and script message in these tests arrives
  // on this loop, so nothing is seen without running it.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  fs::path folder_;
  testing::LoopbackServer server_;
};

// Keeps every script message it receives, in arrival order, so the test can inspect them after the
// run loop returns.
class Recorder : public WKScriptMessageHandler {
 public:
  // Copies the whole message, including its weak web view, frame info and body, into the vector.
  void userContentController(WKUserContentController&, const WKScriptMessage& message) override {
    messages.push_back(message);
  }
  std::vector<WKScriptMessage> messages;
};

// The page world must not see the "velto" handler, while the named world sees it. The user script
// posts to the named world from the main frame and from the iframe, and each message carries its
// own frame's origin.
TEST_F(WebKitPlatformTest, MessagesCarryTheirFrameAndTheWorldStaysOutOfThePagesReach) {
  const std::string frameURL = "http://localhost:" + std::to_string(server_.port()) + "/frame";
  // The page's own script posts to "page" the typeof of the velto handler as the page world sees
  // it. The test expects "undefined".
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      "<script>window.webkit.messageHandlers.page.postMessage({sees: typeof "
                      "(window.webkit.messageHandlers.velto)});</script><iframe src='" + frameURL + "'></iframe>"});
  server_.serve("/frame", {200, {{"Content-Type", "text/html"}}, "<p>frame</p>"});

  auto config = std::make_shared<WKWebViewConfiguration>();
  config->userContentController = WKUserContentController::make();
  auto inWorld = std::make_shared<Recorder>();
  auto inPage = std::make_shared<Recorder>();
  auto world = WKContentWorld::world("velto");
  config->userContentController->addUserScript(
      {"window.webkit.messageHandlers.velto.postMessage({kind: 'hello'});", WKUserScriptInjectionTime::atDocumentEnd,
       false, world});
  // The first registration of "velto" in this world succeeds. The second, with the same name in
  // the same world, is refused with false.
  ASSERT_TRUE(config->userContentController->addScriptMessageHandler(inWorld, world, "velto"));
  ASSERT_FALSE(config->userContentController->addScriptMessageHandler(inWorld, world, "velto"));
  // The "page" handler lives in the page world, which is why the page's script can post to it
  // while velto stays unreachable.
  ASSERT_TRUE(config->userContentController->addScriptMessageHandler(inPage, WKContentWorld::page(), "page"));
  auto view = WKWebView::make({{0, 0}, {640, 480}}, config);
  ASSERT_TRUE(view);
  view->loadRequest({server_.url("/")});
  // Waits for two world messages (main frame and iframe) and one page message. The failure text
  // prints both counts and the number of requests served, to show where a timeout stopped.
  ASSERT_TRUE(runUntil([&] { return inWorld->messages.size() >= 2 && !inPage->messages.empty(); }))
      << inWorld->messages.size() << " " << inPage->messages.size() << " " << server_.requested().size();

  EXPECT_EQ(inPage->messages[0].body["sees"], velto::Value("undefined"));
  bool sawMain = false, sawFrame = false;
  for (const WKScriptMessage& message : inWorld->messages) {
    EXPECT_EQ(message.body["kind"], velto::Value("hello"));
    // message.webView is weak; locking it must yield the very view that loaded the page.
    EXPECT_EQ(message.webView.lock(), view);
    if (message.frameInfo.isMainFrame) {
      sawMain = true;
      EXPECT_EQ(message.frameInfo.securityOrigin.host, "127.0.0.1");
    } else {
      sawFrame = true;
      EXPECT_EQ(message.frameInfo.securityOrigin.host, "localhost");
      EXPECT_EQ(message.frameInfo.securityOrigin.port, server_.port());
      EXPECT_EQ(message.frameInfo.url, frameURL);
    }
  }
  EXPECT_TRUE(sawMain && sawFrame);

  bool evaluated = false;
  // The same expression that gave "undefined" in the page world gives "object" in the named world.
  view->evaluateJavaScript("typeof window.webkit.messageHandlers.velto", world, [&](velto::Value v, auto error) {
    EXPECT_FALSE(error);
    EXPECT_EQ(v, velto::Value("object"));
    evaluated = true;
  });
  ASSERT_TRUE(runUntil([&] { return evaluated; }));
  // Each test closes its views at the end, which ends the page and its GTK window.
  view->close();
}

// The lookahead `(?=ads)` is refused by WebKit's compiler with the error text compared below; the
// list comes back null. An escaped literal compiles and keeps its identifier. Both compiles are
// issued before the run loop starts, so their completions can arrive in either order.
TEST_F(WebKitPlatformTest, WebKitsCompilerJudgesRuleLists) {
  // The store sits under the test folder, so TearDown removes the compiled lists too.
  auto store = WKContentRuleListStore::storeWithURL((folder_ / "rules").string());
  std::optional<std::string> badError;
  ContentRuleListRef good;
  bool badDone = false, goodDone = false;
  store->compileContentRuleList("bad", R"J([{"trigger":{"url-filter":"(?=ads)"},"action":{"type":"block"}}])J",
                                [&](ContentRuleListRef list, std::optional<std::string> error) {
                                  EXPECT_FALSE(list);
                                  badError = error;
                                  badDone = true;
                                });
  // After JSON unescaping, `ads\\.js` becomes the regular expression `ads\.js`, where the dot is
  // literal.
  store->compileContentRuleList("good", R"J([{"trigger":{"url-filter":"ads\\.js"},"action":{"type":"block"}}])J",
                                [&](ContentRuleListRef list, std::optional<std::string> error) {
                                  EXPECT_FALSE(error);
                                  good = list;
                                  goodDone = true;
                                });
  ASSERT_TRUE(runUntil([&] { return badDone && goodDone; }));
  EXPECT_EQ(badError, "Invalid or unsupported regular expression.");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->identifier(), "good");
}

// forIdentifier refuses four things: a store folder that is a symbolic link, a store folder that
// is a plain file (the text carries the system's own message), identifiers with path parts, and a
// parent folder reached through a link. Each refusal returns null and fills in the error text.
TEST_F(WebKitPlatformTest, AStoreFolderThatIsALinkOrNoFolderIsRefused) {
  fs::create_directories(folder_ / "elsewhere");
  fs::create_symlink(folder_ / "elsewhere", folder_ / "linked");
  // A plain file takes the place where the store named "plain" would make its folder.
  std::ofstream(folder_ / "plain") << "x";
  fs::create_symlink(folder_ / "elsewhere", folder_ / "linkedParent");
  struct Case {
    std::string identifier;
    fs::path parent;
    std::string error;
  } cases[] = {
      {"linked", folder_, "the data store folder is a symbolic link"},
      {"plain", folder_, "the data store folder isn't a folder: Not a directory"},
      {"../escape", folder_, "the store identifier isn't a plain name"},
      {"..", folder_, "the store identifier isn't a plain name"},
      {"store", folder_ / "linkedParent", "the data folder is a symbolic link or not a folder"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(WKWebsiteDataStore::forIdentifier(c.identifier, c.parent.string(), &error)) << c.identifier;
    EXPECT_EQ(error, c.error) << c.identifier;
  }
  // No refusal created anything through the links: their shared target stays empty.
  EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere"));
  std::string error;
  auto store = WKWebsiteDataStore::forIdentifier("fresh", folder_.string(), &error);
  ASSERT_TRUE(store) << error;
  struct stat st;
  ASSERT_EQ(::lstat((folder_ / "fresh").c_str(), &st), 0);
  // A freshly made store folder is readable, writable and searchable by its owner only (mode
  // 0700).
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Answers decideDestination with `path`. Left unset, `path` answers none, which refuses the
// destination and leads WebKit to cancel the download. The recorder also keeps the response's MIME
// type and the suggested file name.
class DownloadRecorder : public WKDownloadDelegate {
 public:
  void decideDestination(WKDownload&, const URLResponse& response, const std::string& suggested,
                         std::function<void(std::optional<std::string>)> completion) override {
    mime = response.mimeType;
    suggestedName = suggested;
    // The destination is answered synchronously, inside the delegate call.
    completion(path);
  }
  void downloadDidFinish(WKDownload&) override { finished = true; }
  void didFailWithError(WKDownload&, const NSError& error, const std::optional<std::string>& resume) override {
    failure = error;
    hadResumeData = resume.has_value();
  }
  std::optional<std::string> path;
  std::string mime, suggestedName;
  bool finished = false;
  std::optional<NSError> failure;
  bool hadResumeData = false;
};

// The Content-Disposition header supplies the suggested name "report.bin", and the 100000-byte
// body lets the written size be checked exactly.
TEST_F(WebKitPlatformTest, DownloadsWriteWhereTheDelegateSaysAndCancelWithoutResumeData) {
  server_.serve("/file.bin", {200, {{"Content-Type", "application/octet-stream"},
                                    {"Content-Disposition", "attachment; filename=\"report.bin\""}},
                              std::string(100000, 'x')});
  // The view is made with a null configuration and still downloads.
  auto view = WKWebView::make({{0, 0}, {200, 200}}, nullptr);
  auto delegate = std::make_shared<DownloadRecorder>();
  delegate->path = (folder_ / "out.bin").string();
  DownloadRef download;
  // The completion is the first place the download exists, so the delegate is attached there and
  // can hear the destination question.
  view->startDownload({server_.url("/file.bin")}, [&](DownloadRef d) {
    download = d;
    d->setDelegate(delegate);
  });
  // Waits for either outcome, so a failure ends the wait at once instead of running to the 20 s
  // limit.
  ASSERT_TRUE(runUntil([&] { return delegate->finished || delegate->failure; }));
  EXPECT_TRUE(delegate->finished);
  EXPECT_EQ(delegate->suggestedName, "report.bin");
  EXPECT_EQ(delegate->mime, "application/octet-stream");
  EXPECT_EQ(fs::file_size(folder_ / "out.bin"), 100000u);
  // The completed unit count equals the bytes received, matching the file's size.
  EXPECT_EQ(download->completedUnitCount(), 100000);

  // No destination: WebKit cancels, and a cancel hands back no resume data here.
  EXPECT_FALSE(WKFeatures::available("resumeData"));
  // No path is set, so this delegate answers none when asked where to write.
  auto refusing = std::make_shared<DownloadRecorder>();
  // Nobody holds the download: WebKit keeps it while it runs.
  view->startDownload({server_.url("/file.bin?again")}, [&](DownloadRef d) { d->setDelegate(refusing); });
  ASSERT_TRUE(runUntil([&] { return refusing->finished || refusing->failure; })) << server_.requested().size();
  ASSERT_TRUE(refusing->failure);
  // A refused destination fails the download with the cancelled code rather than finishing it.
  EXPECT_EQ(refusing->failure->code, NSURLErrorCancelled);
  EXPECT_FALSE(refusing->hadResumeData);
  view->close();
}

// Sets a cookie, reads it back field by field, then deletes it. The change observer counts notices
// until its watch is invalidated.
TEST_F(WebKitPlatformTest, CookieStoresReadWriteAndTellTheirObservers) {
  std::string error;
  auto store = WKWebsiteDataStore::forIdentifier("cookies", folder_.string(), &error);
  ASSERT_TRUE(store) << error;
  int changes = 0;
  // The returned watch keeps the observer registered; its callback runs once per change notice.
  auto watch = store->httpCookieStore().observeChanges([&] { ++changes; });
  NSHTTPCookie cookie;
  cookie.name = "k";
  cookie.value = "v";
  cookie.domain = ".site.test";
  cookie.path = "/p";
  // A whole-number expiry, so the read-back value can be compared exactly as a double.
  cookie.expiresDate = 2'000'000'000;
  cookie.secure = true;
  cookie.httpOnly = true;
  cookie.sameSitePolicy = NSHTTPCookieSameSite::strict;
  bool set = false;
  store->httpCookieStore().setCookie(cookie, [&] { set = true; });
  // Waits for both the set's completion and at least one change notice.
  ASSERT_TRUE(runUntil([&] { return set && changes > 0; }));
  std::optional<std::vector<NSHTTPCookie>> all;
  store->httpCookieStore().getAllCookies([&](std::vector<NSHTTPCookie> cookies) { all = cookies; });
  ASSERT_TRUE(runUntil([&] { return all.has_value(); }));
  // The store is new in a fresh folder, so the set cookie is the only one.
  ASSERT_EQ(all->size(), 1u);
  const NSHTTPCookie& back = (*all)[0];
  EXPECT_EQ(back.name, "k");
  EXPECT_EQ(back.domain, ".site.test");
  EXPECT_EQ(back.path, "/p");
  EXPECT_EQ(back.expiresDate, 2'000'000'000.0);
  EXPECT_TRUE(back.secure && back.httpOnly);
  EXPECT_EQ(back.sameSitePolicy, NSHTTPCookieSameSite::strict);

  // After invalidate, deleting the cookie sends no notice to this observer, so the count stays
  // where it was.
  watch->invalidate();
  int before = changes;
  bool deleted = false;
  store->httpCookieStore().deleteCookie(cookie, [&] { deleted = true; });
  ASSERT_TRUE(runUntil([&] { return deleted; }));
  EXPECT_EQ(changes, before);
  all.reset();
  store->httpCookieStore().getAllCookies([&](std::vector<NSHTTPCookie> cookies) { all = cookies; });
  ASSERT_TRUE(runUntil([&] { return all.has_value(); }));
  EXPECT_TRUE(all->empty());
}

// removeData's `since` is seconds since the epoch, as now() computes it. A cookie set before
// `since` survives, even when `since` is only a millisecond ago; only 0 clears it.
TEST_F(WebKitPlatformTest, ClearingSinceATimeNotInThePastClearsNothing) {
  std::string error;
  auto store = WKWebsiteDataStore::forIdentifier("clearing", folder_.string(), &error);
  ASSERT_TRUE(store) << error;
  NSHTTPCookie cookie;
  cookie.name = "kept";
  cookie.value = "1";
  cookie.domain = ".clear.test";
  cookie.path = "/";
  cookie.expiresDate = 2'000'000'000;
  bool set = false;
  store->httpCookieStore().setCookie(cookie, [&] { set = true; });
  ASSERT_TRUE(runUntil([&] { return set; }));
  // Counts the store's cookies. A read that times out returns 99, so the equality checks fail
  // rather than reading an empty optional.
  auto cookies = [&] {
    std::optional<std::vector<NSHTTPCookie>> all;
    store->httpCookieStore().getAllCookies([&](std::vector<NSHTTPCookie> c) { all = c; });
    EXPECT_TRUE(runUntil([&] { return all.has_value(); }));
    return all ? all->size() : size_t(99);
  };
  // Seconds since the system clock's epoch as a double, for example about 3600 more than the
  // current value for the first start.
  auto now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
  // A start in the future and one a millisecond ago: neither is everything.
  for (double since : {now() + 3600, now() + 0.5, now() - 0.001}) {
    bool done = false;
    store->removeData({WKWebsiteDataType::cookies}, since, [&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(cookies(), 1u) << std::fixed << since;
  }
  bool done = false;
  store->removeData({WKWebsiteDataType::cookies}, 0, [&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(cookies(), 0u);
}

// The return value of didFailWithServerTrust is the delegate's answer, taken from `allow`. The
// recorder keeps every trust failure, counts finished and failed navigations, and joins the error
// texts for the failure message.
class TrustRecorder : public WKNavigationDelegate {
 public:
  bool didFailWithServerTrust(WKWebView&, const WKServerTrustFailure& failure) override {
    failures.push_back(failure);
    return allow;
  }
  void didFinishNavigation(WKWebView&) override { ++finished; }
  void didFailNavigation(WKWebView&, const NSError& error) override {
    ++failed;
    errors += " [" + error.localizedDescription + "]";
  }
  std::vector<WKServerTrustFailure> failures;
  std::string errors;
  bool allow = false;
  int finished = 0, failed = 0;
};

// A certificate that doesn't verify fails the load with its facts; allowing it for the host and
// reloading shows the page.
TEST_F(WebKitPlatformTest, ATLSFailureCarriesTheCertificateAndAnExceptionLetsThePageLoad) {
  // A TLS loopback server whose certificate doesn't verify. certificateDER hands back its bytes
  // for comparison with what the failure carries.
  testing::LoopbackServer secure(testing::LoopbackServer::Transport::tls);
  secure.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>secure</title>"});
  std::string error;
  auto config = std::make_shared<WKWebViewConfiguration>();
  config->websiteDataStore = WKWebsiteDataStore::nonPersistent();
  auto view = WKWebView::make({{0, 0}, {320, 240}}, config);
  auto delegate = std::make_shared<TrustRecorder>();
  view->setNavigationDelegate(delegate);
  view->loadRequest({secure.url("/")});
  // `allow` starts false, so the first load's trust failure is refused and the page never
  // finishes.
  ASSERT_TRUE(runUntil([&] { return !delegate->failures.empty(); }));
  EXPECT_EQ(delegate->finished, 0);
  const WKServerTrustFailure& failure = delegate->failures[0];
  EXPECT_EQ(failure.host, "127.0.0.1");
  EXPECT_EQ(failure.url, secure.url("/"));
  // At least one verification flag is set; the certificate is reported as the server sent it.
  EXPECT_NE(failure.errors, 0u);
  EXPECT_EQ(failure.certificateDER, secure.certificateDER());

  // The user allows the certificate after the failed load has ended, never inside it.
  ASSERT_TRUE(runUntil([&] { return !view->isLoading(); }));
  // The second load asks again, and this time the delegate allows it.
  delegate->allow = true;
  view->loadRequest({secure.url("/")});
  ASSERT_TRUE(runUntil([&] { return delegate->finished > 0 && view->title() == "secure"; }))
      << delegate->failures.size() << " trust failures, " << delegate->failed << " failed" << delegate->errors << ", " << delegate->finished
      << " finished, title \"" << view->title() << "\", " << secure.requested().size() << " requests served";
  // Two trust failures in all: allowing on the second load doesn't spare the delegate the
  // question.
  EXPECT_EQ(delegate->failures.size(), 2u);
  view->close();
}

// A load that fails is reported failed and nothing else: no page of the engine's own stands in for
// it and finishes as if the page had come.
TEST_F(WebKitPlatformTest, AFailedLoadIsNeverReportedAsFinished) {
  // The server is destroyed at the end of the block, leaving a port that nothing serves.
  int closedPort = 0;
  {
    testing::LoopbackServer gone;
    closedPort = gone.port();
  }
  auto view = WKWebView::make({{0, 0}, {320, 240}}, nullptr);
  auto delegate = std::make_shared<TrustRecorder>();
  view->setNavigationDelegate(delegate);
  view->loadRequest({"http://127.0.0.1:" + std::to_string(closedPort) + "/"});
  // Waits for the failure and for loading to end, so a finish reported late would still be counted
  // below.
  ASSERT_TRUE(runUntil([&] { return delegate->failed > 0 && !view->isLoading(); })) << delegate->finished;
  // Exactly one failure for the load, and no finished navigation.
  EXPECT_EQ(delegate->failed, 1) << delegate->errors;
  EXPECT_EQ(delegate->finished, 0);
  // The view can load again after the failure.
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>back</title>"});
  view->loadRequest({server_.url("/")});
  ASSERT_TRUE(runUntil([&] { return delegate->finished > 0 && view->title() == "back"; }));
  // The successful load adds no failure.
  EXPECT_EQ(delegate->failed, 1);
  view->close();
}

// Counts finished navigations and ends of the web content process, in the order the delegate hears
// them.
class Terminations : public WKNavigationDelegate {
 public:
  void didFinishNavigation(WKWebView&) override { ++finished; }
  void webContentProcessDidTerminate(WKWebView&) override { ++terminated; }
  int finished = 0, terminated = 0;
};

// The alert is answered on a later turn and the confirm twice. The prompt is answered with "Ada".
// Each permission is granted only when it is for notifications, and notifications are accepted and
// recorded.
class AnsweringUI : public WKUIDelegate {
 public:
  void runJavaScriptAlertPanel(WKWebView&, const std::string& message, const std::string& origin,
                               std::function<void()> done) override {
    // The alert's record includes the page's origin, which the test compares with the served
    // address.
    asked.push_back("alert:" + message + "@" + origin);
    // Answered on a later turn, as a real panel would.
    dispatch::Queue::main().async(done);
  }
  void runJavaScriptConfirmPanel(WKWebView&, const std::string& message, const std::string&,
                                 std::function<void(bool)> done) override {
    asked.push_back("confirm:" + message);
    done(true);
    done(false);  // a second answer is ignored
  }
  void runJavaScriptTextInputPanel(WKWebView&, const std::string& prompt, const std::string& fallback,
                                   const std::string&, std::function<void(std::optional<std::string>)> done) override {
    asked.push_back("prompt:" + prompt + "/" + fallback);
    // The prompt's answer replaces the page's default text "def".
    done(std::string("Ada"));
  }
  void requestPermission(WKWebView&, WKPermissionKind kind, const std::string&,
                         std::function<void(bool)> decide) override {
    kinds.push_back(kind);
    // A location request is denied here, so the page's geolocation error callback runs and posts
    // the error code.
    decide(kind == WKPermissionKind::notifications);
  }
  bool showNotification(WKWebView&, const WKNotificationContent& content) override {
    shown.push_back(content);
    return true;
  }
  std::vector<std::string> asked;
  std::vector<WKPermissionKind> kinds;
  std::vector<WKNotificationContent> shown;
};

// The page's alert, confirm and prompt each wait for the delegate before the next runs. The
// geolocation answer then posts all three results. Find then counts the page's matches.
TEST_F(WebKitPlatformTest, DialogsPermissionsAndNotificationsGoThroughTheUIDelegate) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, R"(<p>needle Needle NEEDLE</p><script>
    alert('hi');
    const c = confirm('sure?');
    const p = prompt('name?', 'def');
    navigator.geolocation.getCurrentPosition(function () {
      window.webkit.messageHandlers.page.postMessage({c: c, p: p, location: 'granted'});
    }, function (error) {
      window.webkit.messageHandlers.page.postMessage({c: c, p: p, location: error.code});
    });
  </script>)"});
  auto config = std::make_shared<WKWebViewConfiguration>();
  config->userContentController = WKUserContentController::make();
  auto recorder = std::make_shared<Recorder>();
  config->userContentController->addScriptMessageHandler(recorder, WKContentWorld::page(), "page");
  auto view = WKWebView::make({{0, 0}, {640, 480}}, config);
  auto ui = std::make_shared<AnsweringUI>();
  view->setUIDelegate(ui);
  view->loadRequest({server_.url("/")});
  ASSERT_TRUE(runUntil([&] { return !recorder->messages.empty(); }))
      << ui->asked.size() << " " << recorder->messages.size() << " " << ui->shown.size() << " " << ui->kinds.size() << " " << (recorder->messages.empty() ? "" : velto::JSONText(recorder->messages[0].body));
  const std::string origin = "http://127.0.0.1:" + std::to_string(server_.port());
  // The dialogs arrive in the page's order, and only the alert's record carries the origin.
  EXPECT_EQ(ui->asked, (std::vector<std::string>{"alert:hi@" + origin, "confirm:sure?", "prompt:name?/def"}));
  const velto::Value& answers = recorder->messages[0].body;
  EXPECT_EQ(answers["c"], velto::Value(true));
  EXPECT_EQ(answers["p"], velto::Value("Ada"));
  EXPECT_EQ(answers["location"], velto::Value(1));  // PERMISSION_DENIED, as the delegate answered
  EXPECT_EQ(ui->kinds, std::vector<WKPermissionKind>{WKPermissionKind::location});

  std::optional<unsigned> matches;
  // Case-insensitive, so "needle Needle NEEDLE" gives 3.
  view->find("needle", false, [&](unsigned n) { matches = n; });
  ASSERT_TRUE(runUntil([&] { return matches.has_value(); }));
  EXPECT_EQ(*matches, 3u);
  matches.reset();
  // A word absent from the page still completes, with 0 matches.
  view->find("haystack", false, [&](unsigned n) { matches = n; });
  ASSERT_TRUE(runUntil([&] { return matches.has_value(); }));
  EXPECT_EQ(*matches, 0u);
  view->close();
}

// Loading /a and then /b leaves /a behind the current item. The session state's bytes rebuild that
// list in a second, fresh view.
TEST_F(WebKitPlatformTest, SessionStateCarriesTheBackForwardListToAnotherWebView) {
  server_.serve("/a", {200, {{"Content-Type", "text/html"}}, "<title>a</title>"});
  server_.serve("/b", {200, {{"Content-Type", "text/html"}}, "<title>b</title>"});
  auto view = WKWebView::make({{0, 0}, {320, 240}}, nullptr);
  auto delegate = std::make_shared<Terminations>();
  view->setNavigationDelegate(delegate);
  view->loadRequest({server_.url("/a")});
  ASSERT_TRUE(runUntil([&] { return delegate->finished == 1; }));
  view->loadRequest({server_.url("/b")});
  ASSERT_TRUE(runUntil([&] { return delegate->finished == 2; }));
  EXPECT_TRUE(view->canGoBack());
  EXPECT_FALSE(view->canGoForward());
  // Taken after both loads have finished, so both items are in the list.
  std::string state = view->sessionState();
  ASSERT_FALSE(state.empty());

  auto restored = WKWebView::make({{0, 0}, {320, 240}}, nullptr);
  // Restoring into a fresh view fills its back list without the test loading anything there.
  ASSERT_TRUE(restored->restoreSessionState(state));
  EXPECT_EQ(restored->backList(), std::vector<std::string>{server_.url("/a")});
  // Empty bytes aren't a session state and are refused.
  EXPECT_FALSE(restored->restoreSessionState(""));
  // Going back is a navigation of its own, so the delegate hears a third finish; /b then becomes
  // the forward item.
  view->goBack();
  ASSERT_TRUE(runUntil([&] { return delegate->finished == 3; }));
  EXPECT_EQ(view->URL(), server_.url("/a"));
  EXPECT_TRUE(view->canGoForward());
  view->close();
  restored->close();
}



// Killing the content process is heard once through webContentProcessDidTerminate, and a reload
// starts a new one that loads the page again.
TEST_F(WebKitPlatformTest, AnEndedWebContentProcessIsToldAndAReloadBringsThePageBack) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>alive</title>"});
  auto view = WKWebView::make({{0, 0}, {320, 240}}, nullptr);
  auto delegate = std::make_shared<Terminations>();
  view->setNavigationDelegate(delegate);
  view->loadRequest({server_.url("/")});
  // The first finish and the title together show the page came before the kill.
  ASSERT_TRUE(runUntil([&] { return delegate->finished == 1 && view->title() == "alive"; }));
  view->killWebContentProcess();
  ASSERT_TRUE(runUntil([&] { return delegate->terminated == 1; }));
  view->reload();
  ASSERT_TRUE(runUntil([&] { return delegate->finished == 2 && view->title() == "alive"; }));
  // The frame sizes the offscreen window; a closed view answers nothing and ignores loads.
  view->setFrameSize({500, 400});
  view->close();
  EXPECT_TRUE(view->isClosed());
  EXPECT_EQ(view->URL(), "");
  // A load on a closed view does nothing; the test ends without waiting for it.
  view->loadRequest({server_.url("/")});
}

// A view made before its size is known (at zero) takes every later frame: the page sees it.
TEST_F(WebKitPlatformTest, APageFollowsItsViewsFrameAfterTheViewIsMade) {
  server_.serve("/sized", {200, {{"Content-Type", "text/html"}}, "<title>sized</title>"});
  auto view = WKWebView::make({{0, 0}, {0, 0}}, nullptr);
  view->loadRequest({server_.url("/sized")});
  ASSERT_TRUE(runUntil([&] { return view->title() == "sized" && !view->isLoading(); }));
  for (appkit::NSSize size : {appkit::NSSize{640, 480}, appkit::NSSize{320, 200}}) {
    // setFrame reaches the page only later, so the size is read repeatedly below.
    view->setFrame({{0, 0}, size});
    std::string wanted = std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height));
    std::string seen;
    // The outer wait gives each size 5 s. Each poll evaluates the size and runs an inner wait
    // until the script answers.
    ASSERT_TRUE(runUntil([&] {
      bool answered = false;
      view->evaluateJavaScript("innerWidth + 'x' + innerHeight", nullptr, [&](velto::Value v, auto) {
        // A result that isn't a string counts as no size yet, so polling continues.
        seen = v.isString() ? v.asString() : "";
        answered = true;
      });
      runUntil([&] { return answered; });
      return seen == wanted;
    }, 5s)) << seen;
  }
  view->close();
}

// A second of 8 kHz 8-bit mono silence as a WAV file.
std::string silentWAV() {
  // One second at 8000 samples per second, one byte per sample, gives 8000 data bytes.
  const uint32_t samples = 8000;
  std::string wav = "RIFF";
  // Both writers put the lowest byte first, the little-endian order WAV uses.
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
  auto put16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
  // The RIFF size counts everything after this field: 36 header bytes plus 8000 data bytes, 8036.
  put32(36 + samples);
  wav += "WAVEfmt ";
  // The fmt chunk is 16 bytes. Then come PCM format 1, one channel, 8000 samples per second, a
  // byte rate of 8000 (8000 × 1 channel × 1 byte), a block of 1 byte and 8 bits per sample.
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(8000);
  put16(1);
  put16(8);
  wav += "data";
  put32(samples);
  // In unsigned 8-bit PCM, 0x80 is the midpoint, so every sample is silence.
  wav.append(samples, static_cast<char>(0x80));
  return wav;
}

// The page world's getter makes every media element claim to be paused. The playback state is read
// elsewhere and still sees real playback. A closed view answers suspended.
TEST_F(WebKitPlatformTest, TheMediaPlaybackStateSeesMediaThePageCannotHide) {
  // The page lies about its media in its own world; the state is read in a world of its own.
  server_.serve("/media", {200, {{"Content-Type", "text/html"}},
                           "<title>media</title><audio id=a src='/silence.wav' loop></audio><script>"
                           "Object.defineProperty(HTMLMediaElement.prototype, 'paused', {get: () => true});"
                           "</script>"});
  server_.serve("/plain", {200, {{"Content-Type", "text/html"}}, "<title>plain</title><p>no media</p>"});
  // Media in a frame of the page's own site counts as the page's.
  server_.serve("/framed", {200, {{"Content-Type", "text/html"}},
                            "<title>framed</title><iframe src='/media'></iframe>"});
  server_.serve("/silence.wav", {200, {{"Content-Type", "audio/wav"}}, silentWAV()});
  // Waits up to 5 s for an answer. A timeout also returns suspended, told apart from a real one
  // only by the failed expectation.
  auto stateOf = [&](const std::shared_ptr<WKWebView>& view) {
    std::optional<WKMediaPlaybackState> state;
    view->requestMediaPlaybackState([&](WKMediaPlaybackState s) { state = s; });
    EXPECT_TRUE(runUntil([&] { return state.has_value(); }, 5s));
    return state.value_or(WKMediaPlaybackState::suspended);
  };
  auto plain = WKWebView::make({{0, 0}, {320, 200}}, nullptr);
  plain->loadRequest({server_.url("/plain")});
  ASSERT_TRUE(runUntil([&] { return plain->title() == "plain" && !plain->isLoading(); }));
  EXPECT_EQ(stateOf(plain), WKMediaPlaybackState::none);
  plain->close();
  // A closed view still answers, and its answer is suspended.
  EXPECT_EQ(stateOf(plain), WKMediaPlaybackState::suspended);

  auto media = WKWebView::make({{0, 0}, {320, 200}}, nullptr);
  media->loadRequest({server_.url("/media")});
  ASSERT_TRUE(runUntil([&] { return media->title() == "media" && !media->isLoading(); }));
  // An element that never played is no media yet.
  EXPECT_EQ(stateOf(media), WKMediaPlaybackState::none);
  // play() returns a promise. The catch keeps a refused play from leaving an unhandled rejection,
  // and the trailing true gives the script a plain result to complete with.
  auto run = [&](const char* script) {
    bool done = false;
    media->evaluateJavaScript(script, nullptr, [&](velto::Value, auto) { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }, 5s));
  };
  auto framed = WKWebView::make({{0, 0}, {320, 200}}, nullptr);
  framed->loadRequest({server_.url("/framed")});
  ASSERT_TRUE(runUntil([&] { return framed->title() == "framed" && !framed->isLoading(); }));
  EXPECT_EQ(stateOf(framed), WKMediaPlaybackState::none);
  bool framedRan = false;
  // Plays the same-origin iframe's audio through contentDocument, so the only media playing
  // belongs to the frame.
  framed->evaluateJavaScript("document.querySelector('iframe').contentDocument.getElementById('a').play().catch(() => {}); true",
                             nullptr, [&](velto::Value, auto) { framedRan = true; });
  ASSERT_TRUE(runUntil([&] { return framedRan; }, 5s));
  // Polls for up to 10 s until the frame's media counts as the page's playing media.
  EXPECT_TRUE(runUntil([&] { return stateOf(framed) == WKMediaPlaybackState::playing; }, 10s));
  // Closing the framed view leaves only the media view playing for the checks that follow.
  framed->close();
  run("document.getElementById('a').play().catch(() => {}); true");
  EXPECT_TRUE(runUntil([&] { return stateOf(media) == WKMediaPlaybackState::playing; }, 10s));
  // Paused part-way (the machine may have no sound to really play): still media.
  run("const a = document.getElementById('a'); a.pause(); a.currentTime = 0.5; true");
  EXPECT_TRUE(runUntil([&] { return stateOf(media) == WKMediaPlaybackState::paused; }, 10s));
  media->close();
}

}  // namespace
}  // namespace webkit
