// The hub with real pages: a loopback server of the test's own, web views of a profile's
// configuration on a private display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/log.h"
#include "host/velto_events.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/content_rule_list_store.h"
#include "platform/webkit/display.h"
#include "platform/webkit/http_server_testing.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_downloads_testing.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_page_testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using webkit::WKUserScriptInjectionTime;

// One recorded pageMessage call, with the frame info WebKit attached.
struct Message {
  std::string kind;
  velto::Value data;
  std::string frame;
  webkit::WKFrameInfo frameInfo;
};

class RecordingTab : public WebKitTab {
 public:
  // The page script's own reports aside: only the kinds these tests post.
  void pageMessage(const std::string& kind, const velto::Value& data, const std::string& frame,
                   const webkit::WKFrameInfo& frameInfo) override {
    // Other kinds are dropped, so the assertions see only what the tests themselves post.
    if (kind == "hello" || kind == "orphan" || kind == "forged") messages.push_back({kind, data, frame, frameInfo});
  }
  std::vector<Message> messages;
};

// Hands downloads to the hub's downloads and notes finished loads.
class Navigation : public webkit::WKNavigationDelegate {
 public:
  explicit Navigation(std::string profile) : profile_(std::move(profile)) {}
  // Tests wait on this count to know a page has loaded.
  void didFinishNavigation(webkit::WKWebView&) override { ++finished; }
  void navigationDidBecomeDownload(webkit::WKWebView& view, const webkit::DownloadRef& download) override {
    // Download events then come through WebKitHub::shared().downloads, which the tests listen to.
    WebKitHub::shared().downloads->adopt(download, profile_,
                                         std::static_pointer_cast<webkit::WKWebView>(view.shared_from_this()));
  }
  int finished = 0;

 private:
  std::string profile_;
};

class WebKitHubPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On failure, the message from startPageTest ends the test before anything else runs.
    if (auto error = webkit_stores::testing::startPageTest("velto-hub", folder_)) GTEST_FAIL() << *error;
    // Saved here so TearDown can restore it after tests replace the downloads engine call.
    engineCall_ = WebKitDownloads::engineCall();
  }
  void TearDown() override {
    // Closes every view the test made, which also unregisters their owners from the hub's
    // transfers.
    for (auto& view : views_) WebKitHub::close(*view);
    // The tests' listeners hold their locals: a download still ending after its test must find
    // nobody listening instead of the gone test's list.
    for (const char* domain : {"downloads", "webKit"}) VeltoEvents::setSender(nullptr, domain);
    WebKitDownloads::engineCall() = engineCall_;
    fs::remove_all(folder_);
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // Runs the main loop until done() holds or the limit passes. Tests wrap it in ASSERT_TRUE, so
    // a timeout fails the test.
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  std::shared_ptr<webkit::WKWebView> view(const webkit::ConfigurationRef& configuration) {
    // Kept in views_ so TearDown closes it.
    auto made = webkit::WKWebView::make({{0, 0}, {800, 600}}, configuration);
    views_.push_back(made);
    return made;
  }
  // The engine's download settings saving straight into `folder`, as JSON text.
  static std::string savingInto(const fs::path& folder) {
    // Gives e.g. {"folder": "/tmp/x/Downloads", "askWhereToSave": false}.
    return velto::JSONText(velto::Value(velto::Value::Object{{"folder", folder.string()}, {"askWhereToSave", false}}));
  }
  // Answers the engine's download settings with `settings`, records every "downloads" event in
  // events_ and loads `url` in a new page, whose answer starts the download.
  std::shared_ptr<webkit::WKWebView> download(const std::string& url, const std::string& settings) {
    // Every engine call answers with settings, whatever the function.
    WebKitDownloads::engineCall() = [settings](const std::string&, const std::string&,
                                               std::function<void(std::optional<std::string>)> completion) {
      completion(settings);
    };
    VeltoEvents::setSender([this](const std::string&, const velto::Value& data) { events_.push_back(data); }, "downloads");
    // Kept in navigations_, so the delegate outlives this function.
    auto navigation = std::make_shared<Navigation>("");
    navigations_.push_back(navigation);
    auto page = view(WebKitHub::shared().configuration(""));
    page->setNavigationDelegate(navigation);
    page->loadRequest({url});
    return page;
  }
  fs::path folder_;
  WebKitDownloads::EngineCall engineCall_;
  webkit::testing::LoopbackServer server_;
  std::vector<std::shared_ptr<webkit::WKWebView>> views_;
  std::vector<std::shared_ptr<Navigation>> navigations_;
  std::vector<velto::Value> events_;
};

TEST_F(WebKitHubPageTest, VeltoMessagesReachTheOwningTabWithTheirFrameOrigin) {
  const std::string frameURL = "http://localhost:" + std::to_string(server_.port()) + "/frame";
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>main</title><iframe src='" + frameURL + "'></iframe>"});
  server_.serve("/frame", {200, {{"Content-Type", "text/html"}}, "<p>frame</p>"});
  // The page itself can't post to the hub: "velto" lives in the hub's world only.
  server_.serve("/forger", {200, {{"Content-Type", "text/html"}},
                            "<script>try{window.webkit.messageHandlers.velto.postMessage({kind:'forged'})}catch(e){}"
                            "</script>"});
  WebKitHub& hub = WebKitHub::shared();
  auto configuration = hub.configuration("");
  // Added to the hub's world with main-frame-only false, so both the page and its frame post
  // "hello".
  configuration->userContentController->addUserScript(
      {"window.__velto.post('hello', {top: window === window.top}, 'main');", WKUserScriptInjectionTime::atDocumentEnd,
       false, WebKitHub::world()});
  auto page = view(configuration);
  ASSERT_TRUE(page);
  auto tab = std::make_shared<RecordingTab>();
  // Registering makes the tab the owner. The browserId check at the end shows that registration
  // hands out the first WebKit browser id.
  hub.transfers.registerOwner(page, tab);

  // A second web view nobody owns: its messages are dropped.
  auto orphanConfiguration = hub.configuration("");
  // This view is never registered, so its "orphan" message must never reach the recording tab.
  orphanConfiguration->userContentController->addUserScript(
      {"window.__velto.post('orphan');", WKUserScriptInjectionTime::atDocumentEnd, false, WebKitHub::world()});
  auto orphan = view(orphanConfiguration);
  orphan->loadRequest({server_.url("/frame")});

  page->loadRequest({server_.url("/")});
  // At least two messages: one from the main frame and one from the frame.
  ASSERT_TRUE(runUntil([&] { return tab->messages.size() >= 2; })) << tab->messages.size();
  bool main = false, frame = false;
  for (const Message& m : tab->messages) {
    EXPECT_EQ(m.kind, "hello");
    EXPECT_EQ(m.frame, "main");
    // The page's own view of whether it is the top window must agree with WebKit's isMainFrame.
    EXPECT_EQ(m.data["top"], velto::Value(m.frameInfo.isMainFrame));
    if (m.frameInfo.isMainFrame) {
      main = true;
      EXPECT_EQ(m.frameInfo.securityOrigin.protocol, "http");
      EXPECT_EQ(m.frameInfo.securityOrigin.host, "127.0.0.1");
    } else {
      frame = true;
      EXPECT_EQ(m.frameInfo.securityOrigin.host, "localhost");
      EXPECT_EQ(m.frameInfo.securityOrigin.port, server_.port());
    }
  }
  EXPECT_TRUE(main && frame);

  std::string agent;
  page->evaluateJavaScript("navigator.userAgent", nullptr, [&](velto::Value v, auto) { agent = v.isString() ? v.asString() : "?"; });
  ASSERT_TRUE(runUntil([&] { return !agent.empty(); }));
  // Checks the application name configuration() appends to the agent.
  EXPECT_NE(agent.find("(KHTML, like Gecko) Version/18.6 Safari/605.1.15"), std::string::npos) << agent;

  size_t before = tab->messages.size();
  page->loadRequest({server_.url("/forger")});
  bool loaded = false;
  // The evaluate, the server's record of the request and a further "hello" together show the
  // forger page actually ran. The added script posts on every page load.
  page->evaluateJavaScript("1", nullptr, [&](velto::Value, auto) { loaded = true; });
  ASSERT_TRUE(runUntil([&] { return loaded && server_.wasRequested("/forger") && tab->messages.size() > before; }));
  // Every message after the forger ran is "hello": the page-world post never arrives.
  for (size_t i = before; i < tab->messages.size(); ++i) EXPECT_EQ(tab->messages[i].kind, "hello");
  // The tab took the first WebKit browser id; the counter goes on below it.
  EXPECT_EQ(tab->browserId, -1001);
  EXPECT_EQ(hub.nextBrowserId(), -1002);
}

TEST_F(WebKitHubPageTest, AGoodRuleListBlocksARequestAndABadOneIsRefusedWithWebKitsMessage) {
  // The rule store lives in the test folder, which TearDown removes.
  auto store = webkit::WKContentRuleListStore::storeWithURL((folder_ / "rules").string());
  webkit::ContentRuleListRef good;
  std::optional<std::string> refusal;
  int answers = 0;
  // Blocks any URL matching "blocked\.js".
  store->compileContentRuleList("good", R"([{"trigger":{"url-filter":"blocked\\.js"},"action":{"type":"block"}}])",
                                [&](webkit::ContentRuleListRef list, std::optional<std::string>) {
                                  good = list;
                                  ++answers;
                                });
  // The lookahead is outside WebKit's rule regex syntax, so compiling fails with WebKit's message.
  store->compileContentRuleList("bad", R"J([{"trigger":{"url-filter":"(?=ads)"},"action":{"type":"block"}}])J",
                                [&](webkit::ContentRuleListRef, std::optional<std::string> error) {
                                  refusal = error;
                                  ++answers;
                                });
  // Both compilations answer asynchronously, in any order.
  ASSERT_TRUE(runUntil([&] { return answers == 2; }));
  EXPECT_EQ(refusal, "Invalid or unsupported regular expression.");
  ASSERT_TRUE(good);
  WebKitContentBlocker::shared().start();
  // Installed before the page's configuration is made below, so the blocker attaches the list to
  // that page's controller.
  WebKitContentBlocker::shared().install("test", {good});

  server_.serve("/page", {200, {{"Content-Type", "text/html"}},
                          "<script src='/blocked.js'></script><script src='/allowed.js'></script>"});
  server_.serve("/blocked.js", {200, {{"Content-Type", "text/javascript"}}, "1;"});
  server_.serve("/allowed.js", {200, {{"Content-Type", "text/javascript"}}, "2;"});
  auto navigation = std::make_shared<Navigation>("");
  auto page = view(WebKitHub::shared().configuration(""));
  page->setNavigationDelegate(navigation);
  page->loadRequest({server_.url("/page")});
  // The load finishes only after the page's scripts have been requested or blocked.
  ASSERT_TRUE(runUntil([&] { return navigation->finished > 0; }));
  EXPECT_TRUE(server_.wasRequested("/allowed.js"));
  EXPECT_FALSE(server_.wasRequested("/blocked.js"));
  // Installs an empty set, so later tests' pages aren't blocked.
  WebKitContentBlocker::shared().install("", {});
}

TEST_F(WebKitHubPageTest, ACookieTheServerSetIsReadBackAndExportedInTheEnginesForm) {
  // Max-Age makes it a persistent cookie, hence "session" false below.
  server_.serve("/set", {200, {{"Content-Type", "text/html"}, {"Set-Cookie", "sid=abc123; Path=/; HttpOnly; Max-Age=3600"}},
                         "<p>set</p>"});
  WebKitHub& hub = WebKitHub::shared();
  auto navigation = std::make_shared<Navigation>("");
  auto page = view(hub.configuration(""));
  page->setNavigationDelegate(navigation);
  page->loadRequest({server_.url("/set")});
  ASSERT_TRUE(runUntil([&] { return navigation->finished > 0; }));

  std::optional<velto::Value::Array> listed;
  // The cookie's path is "/", so a URL with any path on the host lists it.
  hub.engineCookies("", {server_.url("/any")}, [&](velto::Value::Array list) { listed = list; });
  ASSERT_TRUE(runUntil([&] { return listed.has_value(); }));
  ASSERT_EQ(listed->size(), 1u);
  const velto::Value& cookie = (*listed)[0];
  EXPECT_EQ(cookie["name"], velto::Value("sid"));
  EXPECT_EQ(cookie["value"], velto::Value("abc123"));
  EXPECT_EQ(cookie["httpOnly"], velto::Value(true));
  EXPECT_EQ(cookie["session"], velto::Value(false));

  // The engine's side: the arguments arrive as JSON with one NUL after it.
  std::string received;
  // Stands in for the engine. The arguments arrive as JSON followed by one NUL byte, which is
  // stripped before parsing.
  WebKitHub::secretEngineCall() = [&](const std::string& function, const std::string& profile,
                                      std::shared_ptr<velto::SecretBytes> args,
                                      std::function<void(std::optional<std::string>)> completion) {
    EXPECT_EQ(function, "vc_cookies_import");
    EXPECT_EQ(profile, "");
    ASSERT_GT(args->size(), 0u);
    EXPECT_EQ(args->data()[args->size() - 1], 0);
    received.assign(reinterpret_cast<const char*>(args->data()), args->size() - 1);
    // The export's answer adds both counts: 1 + 2 gives 3.
    completion(R"({"imported":1,"replaced":2})");
  };
  std::vector<velto::Value> counted;
  VeltoEvents::setSender([&](const std::string& name, const velto::Value& data) {
    if (name == "webKit.counted") counted.push_back(data);
  }, "webKit");
  std::optional<int> answer;
  hub.exportCookies("", {server_.url("/")}, std::nullopt, [&](int n) { answer = n; });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, 3);
  // Two counted events arrive, and the first names "cookieReplaced" and carries an epoch.
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0]["name"], velto::Value("cookieReplaced"));
  EXPECT_TRUE(counted[0].asObject().contains("epoch"));
  auto sent = velto::parseJSON(received);
  ASSERT_TRUE(sent) << received;
  EXPECT_EQ((*sent)["replaceOlder"], velto::Value(true));
  ASSERT_TRUE((*sent)["cookies"].isArray());
  ASSERT_EQ((*sent)["cookies"].asArray().size(), 1u);
  const velto::Value& exported = (*sent)["cookies"].asArray()[0];
  EXPECT_EQ(exported["name"], velto::Value("sid"));
  EXPECT_EQ(exported["value"], velto::Value("abc123"));
  // The server set no Domain, so the host itself is exported as the domain.
  EXPECT_EQ(exported["domain"], velto::Value("127.0.0.1"));
  // No SameSite attribute was set, and the cookie came over http, hence "unspecified" and
  // "nonSecure".
  EXPECT_EQ(exported["sameSite"], velto::Value("unspecified"));
  EXPECT_EQ(exported["sourceScheme"], velto::Value("nonSecure"));
  EXPECT_TRUE(exported["expires"].isNumber());
  // Expires is in milliseconds, later than now.
  EXPECT_GT(exported["expires"].asDouble(), static_cast<double>(foundation::Clock::wallMillis()));

  // Keys narrow the export; nothing left means no engine call at all.
  received.clear();
  answer.reset();
  // This key matches no stored cookie. With nothing left to send, the engine is never called and
  // the answer is 0.
  hub.exportCookies("", {server_.url("/")}, std::vector<std::string>{"other\x01x\x01/"}, [&](int n) { answer = n; });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, 0);
  EXPECT_TRUE(received.empty());

  // And back: engine dictionaries into the store, for the profile's wire key only.
  std::optional<int> imported;
  // The second dictionary has an empty name and isn't imported, so at most one cookie goes in.
  velto::Value::Array incoming{*velto::parseJSON(R"({"name":"from","value":"engine","domain":"127.0.0.1"})"),
                               *velto::parseJSON(R"({"name":"","value":"x","domain":"127.0.0.1"})")};
  // "someone-else" isn't the wire key of profile "", so nothing is imported.
  hub.importCookies(incoming, "", "someone-else", [&](int n) { imported = n; });
  ASSERT_TRUE(runUntil([&] { return imported.has_value(); }));
  EXPECT_EQ(*imported, 0);
  imported.reset();
  // The default profile's wire key is "", so the named cookie goes in.
  hub.importCookies(incoming, "", "", [&](int n) { imported = n; });
  ASSERT_TRUE(runUntil([&] { return imported.has_value(); }));
  EXPECT_EQ(*imported, 1);
  listed.reset();
  hub.engineCookies("", {server_.url("/")}, [&](velto::Value::Array list) { listed = list; });
  ASSERT_TRUE(runUntil([&] { return listed.has_value(); }));
  // Two cookies: the server's "sid" and the imported "from".
  EXPECT_EQ(listed->size(), 2u);
}

TEST_F(WebKitHubPageTest, ADownloadRunsThroughItsPhasesToAPlacedFileBesideAnExistingOne) {
  // 64 KiB of body, with the size checked against "received", "total" and the file.
  const std::string body(64 * 1024, 'd');
  server_.serve("/report", {200, {{"Content-Type", "application/octet-stream"},
                                  {"Content-Disposition", "attachment; filename=\"report.pdf\""}},
                            body});
  fs::path downloads = folder_ / "Downloads";
  fs::create_directories(downloads);
  // An existing file of that name, which the download must not overwrite.
  std::ofstream(downloads / "report.pdf") << "the user's own";
  WebKitDownloads::engineCall() = [&](const std::string& function, const std::string&,
                                      std::function<void(std::optional<std::string>)> completion) {
    // The only engine call a download makes here is for its settings.
    EXPECT_EQ(function, "vc_downloads_settings");
    velto::Value::Object reply{{"folder", downloads.string()}, {"askWhereToSave", false}};
    completion(velto::JSONText(velto::Value(std::move(reply))));
  };
  std::vector<velto::Value> events;
  VeltoEvents::setSender([&](const std::string& name, const velto::Value& data) {
    if (name == "downloads.changed") events.push_back(data);
  }, "downloads");

  auto navigation = std::make_shared<Navigation>("");
  auto page = view(WebKitHub::shared().configuration(""));
  page->setNavigationDelegate(navigation);
  page->loadRequest({server_.url("/report")});
  auto last = [&] { return events.empty() ? velto::Value() : events.back(); };
  // Waits for any end state, so a failure shows in the assertions below rather than as a timeout.
  ASSERT_TRUE(runUntil([&] {
    std::string state = last()["state"].isString() ? last()["state"].asString() : "";
    return state == "finished" || state == "failed" || state == "cancelled";
  })) << events.size();

  const velto::Value& first = events.front();
  // The first event already names a hidden staging file inside the destination folder.
  EXPECT_EQ(first["state"], velto::Value("downloading"));
  ASSERT_TRUE(first["staging"].isString());
  std::string staging = first["staging"].asString();
  EXPECT_EQ(fs::path(staging).parent_path(), downloads);
  EXPECT_EQ(fs::path(staging).filename().string().rfind(".velto-download-", 0), 0u);
  EXPECT_EQ(first["id"].asString().rfind("wk-download-", 0), 0u);

  const velto::Value finished = last();
  EXPECT_EQ(finished["state"], velto::Value("finished"));
  // The taken name gets " (1)" before its extension.
  EXPECT_EQ(finished["filename"], velto::Value("report (1).pdf"));
  EXPECT_EQ(finished["path"], velto::Value((downloads / "report (1).pdf").string()));
  // Once the file is placed, no staging path is reported.
  EXPECT_TRUE(finished["staging"].isNull());
  EXPECT_EQ(finished["paused"], velto::Value(false));
  EXPECT_EQ(finished["offTheRecord"], velto::Value(false));
  EXPECT_EQ(finished["received"], velto::Value(static_cast<double>(body.size())));
  EXPECT_EQ(finished["total"], velto::Value(static_cast<double>(body.size())));
  EXPECT_EQ(finished["url"], velto::Value(server_.url("/report")));
  EXPECT_EQ(fs::file_size(downloads / "report (1).pdf"), body.size());
  std::ifstream original(downloads / "report.pdf");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>()), "the user's own");
  EXPECT_FALSE(fs::exists(staging));

  // Commands that don't fit a finished download do nothing and say nothing.
  size_t count = events.size();
  // Pause, resume and cancel don't apply to a finished download, and an unknown command is ignored
  // as well.
  for (const char* command : {"pause", "resume", "cancel", "explode"}) {
    WebKitHub::shared().downloads->command(command, finished["id"].asString());
  }
  EXPECT_EQ(events.size(), count);
}

// WebKitGTK keeps no resume data: a paused download restarts its GET request, from 0, into the
// same staging file and destination.
TEST_F(WebKitHubPageTest, APausedDownloadRestartsItsRequestWhenResumed) {
  std::string body;
  // 256 KiB of a repeating a–z pattern, so bytes placed at a wrong offset would show in the final
  // comparison.
  for (int i = 0; i < 256 * 1024; ++i) body += static_cast<char>('a' + i % 26);
  webkit::testing::LoopbackServer::Answer slow{200, {{"Content-Type", "application/octet-stream"},
                                                     {"Content-Disposition", "attachment; filename=\"data.bin\""}},
                                               body};
  // serveHeld keeps the answer in flight long enough for the test to pause it.
  server_.serveHeld("/slow", slow, 64 * 1024);
  fs::path downloads = folder_ / "Downloads";
  fs::create_directories(downloads);
  auto page = download(server_.url("/slow"), savingInto(downloads));
  // Waits until some bytes have arrived before pausing.
  ASSERT_TRUE(runUntil([&] { return !events_.empty() && events_.back()["received"].asDouble() > 0; })) << events_.size();
  std::string id = events_.back()["id"].asString();
  std::string staging = events_.front()["staging"].asString();

  auto& downloadsHub = *WebKitHub::shared().downloads;
  downloadsHub.command("pause", id);
  // The pause is reported at once, while the phase turns paused only later.
  ASSERT_EQ(events_.back()["paused"], velto::Value(true));
  ASSERT_TRUE(runUntil([&] { return downloadsHub.items().at(id)->phase == WebKitDownloads::Phase::paused; }));
  size_t count = events_.size();
  // A second pause finds nothing running and reports nothing.
  downloadsHub.command("pause", id);  // not running: nothing
  EXPECT_EQ(events_.size(), count);

  // The tab went away meanwhile: the profile's hidden resume web view takes over.
  WebKitHub::close(*page);
  downloadsHub.command("resume", id);
  EXPECT_EQ(WebKitHub::shared().stores.resumeHosts.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return events_.back()["state"] != velto::Value("downloading"); })) << events_.size();
  bool restartedFromZero = false;
  // A restart shows as an unpaused event with 0 bytes received.
  for (size_t i = count; i < events_.size(); ++i) {
    if (events_[i]["paused"] == velto::Value(false) && events_[i]["received"] == velto::Value(0.0)) restartedFromZero = true;
  }
  EXPECT_TRUE(restartedFromZero);
  const velto::Value& finished = events_.back();
  EXPECT_EQ(finished["state"], velto::Value("finished"));
  EXPECT_EQ(finished["path"], velto::Value((downloads / "data.bin").string()));
  EXPECT_EQ(finished["received"], velto::Value(static_cast<double>(body.size())));
  std::ifstream in(downloads / "data.bin");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), body);
  EXPECT_FALSE(fs::exists(staging));
  auto requests = server_.requested();
  // One GET for the first start and one for the restart.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/slow"), 2);
}

// The server goes away halfway: the download fails, and neither a placed file nor its staging
// folder is left.
TEST_F(WebKitHubPageTest, ADownloadWhoseServerVanishesFailsAndLeavesNothing) {
  // Owned here rather than by the fixture, so it can be destroyed mid-download.
  auto server = std::make_unique<webkit::testing::LoopbackServer>();
  server->serveHeld("/half", {200, {{"Content-Type", "application/octet-stream"},
                                    {"Content-Disposition", "attachment; filename=\"half.bin\""}},
                              std::string(200 * 1024, 'h')},
                    50 * 1024);
  fs::path downloads = folder_ / "Downloads";
  fs::create_directories(downloads);
  download(server->url("/half"), savingInto(downloads));
  ASSERT_TRUE(runUntil([&] { return !events_.empty() && events_.back()["received"].asDouble() > 0; }));
  std::string staging = events_.front()["staging"].asString();
  // The staging file exists while bytes are arriving.
  ASSERT_TRUE(fs::exists(staging));
  server.reset();
  ASSERT_TRUE(runUntil([&] { return events_.back()["state"] != velto::Value("downloading"); }));
  EXPECT_EQ(events_.back()["state"], velto::Value("failed"));
  EXPECT_TRUE(events_.back()["staging"].isNull());
  EXPECT_FALSE(fs::exists(staging));
  // Neither a placed file nor a staging file is left in the folder.
  EXPECT_TRUE(fs::is_empty(downloads));
}

// A long name that fits the file system only just, into a Downloads folder that is a link to a
// folder elsewhere, as desktops often set it up.
TEST_F(WebKitHubPageTest, ALongNameDownloadsIntoADownloadsFolderThatIsALink) {
  // 246 + 7 bytes. Adding ".wkdownload" would make 264, over the 255-byte name limit.
  std::string longName = std::string(246, 'n') + ".tar.gz";  // 253 bytes
  server_.serve("/long", {200, {{"Content-Type", "application/octet-stream"},
                                {"Content-Disposition", "attachment; filename=\"" + longName + "\""}},
                          "long"});
  fs::create_directories(folder_ / "disk" / "Downloads");
  fs::create_symlink(folder_ / "disk" / "Downloads", folder_ / "Downloads");
  fs::path downloads = folder_ / "Downloads";
  download(server_.url("/long"), savingInto(downloads));
  ASSERT_TRUE(runUntil([&] {
    if (events_.empty()) return false;
    auto state = events_.back()["state"];
    return state == velto::Value("finished") || state == velto::Value("failed") || state == velto::Value("cancelled");
  })) << events_.size();
  const velto::Value& finished = events_.back();
  ASSERT_EQ(finished["state"], velto::Value("finished"));
  std::string name = finished["filename"].asString();
  // The name is shortened so that it still fits with ".wkdownload" added, while keeping its ".gz"
  // ending.
  EXPECT_LE(name.size() + std::string(".wkdownload").size(), 255u);
  EXPECT_TRUE(name.ends_with(".gz"));
  // The reported path is the canonical one, through the link, while the link itself stays in
  // place.
  fs::path placed = fs::canonical(folder_ / "disk" / "Downloads") / name;
  EXPECT_EQ(finished["path"], velto::Value(placed.string()));
  EXPECT_EQ(fs::file_size(placed), 4u);
  EXPECT_TRUE(fs::is_symlink(downloads));
}

TEST_F(WebKitHubPageTest, ADownloadThatAsksWhereToSaveIsCancelledWhenNoPanelCanAnswer) {
  server_.serve("/ask", {200, {{"Content-Type", "application/octet-stream"},
                               {"Content-Disposition", "attachment; filename=\"ask.bin\""}},
                         "x"});
  // Captures the log, which is where the cancellation line is checked below.
  velto::log::Capture log;
  // Asking is on and no save panel answers, so the download can only be cancelled.
  download(server_.url("/ask"), R"({"folder": "/nonexistent-velto", "askWhereToSave": true})");
  ASSERT_TRUE(runUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_.back()["state"], velto::Value("cancelled"));
  EXPECT_TRUE(appkit::testing::pendingModals().empty());
  // WebKit still answers the refused destination; that lands before the next test listens.
  std::string id = events_.back()["id"].asString();
  // Waits until the hub drops its WebKit download, so WebKit's late answer lands before the next
  // test listens.
  EXPECT_TRUE(runUntil([&] { return !WebKitHub::shared().downloads->items().at(id)->download; }));
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[webkit] no save panel can ask where to save ask.bin: the download is cancelled"),
            lines.end());
}

TEST_F(WebKitHubPageTest, ADownloadWhoseSavePanelIsDismissedEndsCancelled) {
  server_.serve("/ask", {200, {{"Content-Type", "application/octet-stream"},
                               {"Content-Disposition", "attachment; filename=\"ask.bin\""}},
                         "x"});
  // Lets save panels show. It is reset below so later tests see none.
  webkit_downloads::testing::savePanelsAnswer() = true;
  download(server_.url("/ask"), R"({"folder": "/nonexistent-velto", "askWhereToSave": true})");
  ASSERT_TRUE(runUntil([&] { return !appkit::testing::pendingModals().empty(); }));
  auto panel = std::dynamic_pointer_cast<appkit::NSSavePanel>(appkit::testing::pendingModals()[0]);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->nameFieldStringValue, "ask.bin");
  EXPECT_EQ(panel->directoryURL, "/nonexistent-velto");
  // Nothing is reported before the destination is decided.
  EXPECT_TRUE(events_.empty());  // nothing is reported before the destination is decided
  // Dismissing the panel must cancel the download with no staging file.
  panel->answer(appkit::NSModalResponseCancel);
  ASSERT_TRUE(runUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_.back()["state"], velto::Value("cancelled"));
  EXPECT_TRUE(events_.back()["staging"].isNull());
  webkit_downloads::testing::savePanelsAnswer() = false;
  std::string id = events_.back()["id"].asString();
  // As in the test before, waits for the WebKit download to be dropped before the test ends.
  EXPECT_TRUE(runUntil([&] { return !WebKitHub::shared().downloads->items().at(id)->download; }));
}

TEST_F(WebKitHubPageTest, EndingAPrivateSessionClosesItsPagesAndRetiresItsWireKey) {
  WebKitHub& hub = WebKitHub::shared();
  // A profile ending in "@" here gets a non-persistent store.
  auto page = view(hub.configuration("incognito@"));
  auto tab = std::make_shared<RecordingTab>();
  hub.transfers.registerOwner(page, tab);
  EXPECT_FALSE(page->configuration()->websiteDataStore->isPersistent());
  std::string wire = WebKitStores::wireKey(hub.stores.storeKey("incognito@"));
  // The private session's wire key begins with "private@#".
  EXPECT_EQ(wire.rfind("private@#", 0), 0u);
  velto::Value::Array incoming{*velto::parseJSON(R"({"name":"n","value":"v","domain":"a.test"})")};
  std::optional<int> imported;
  hub.importCookies(incoming, "incognito@", wire, [&](int n) { imported = n; });
  ASSERT_TRUE(runUntil([&] { return imported.has_value(); }));
  EXPECT_EQ(*imported, 1);
  std::optional<int> exported;
  hub.exportCookies("incognito@", {"http://a.test/"}, std::nullopt, [&](int n) { exported = n; });
  // Checked without running the loop: a private profile's export answers 0 at once.
  EXPECT_EQ(exported, 0);  // private cookies never go to the page engine

  // Base "" ends the private session that "incognito@" used, closing its page.
  WebKitHub::endPrivateSessionIfStarted("");
  EXPECT_TRUE(page->isClosed());
  imported.reset();
  hub.importCookies(incoming, "incognito@", wire, [&](int n) { imported = n; });
  ASSERT_TRUE(runUntil([&] { return imported.has_value(); }));
  // The ended session's key names no store any more, so nothing is imported.
  EXPECT_EQ(*imported, 0);  // the old session's key names no store any more
  // The next private store gets a different wire key.
  EXPECT_NE(WebKitStores::wireKey(hub.stores.storeKey("incognito@")), wire);
}

TEST_F(WebKitHubPageTest, AProfileWhoseStoreFolderIsALinkGetsAnInMemoryStore) {
  fs::create_directories(folder_ / "elsewhere");
  std::string identifier = WebKitStores::storeIdentifier("linked");
  // Links the profile's store folder to a folder elsewhere, before the store is first made.
  fs::create_symlink(folder_ / "elsewhere", folder_ / "stores" / identifier);
  auto store = WebKitHub::shared().stores.dataStore("linked");
  ASSERT_TRUE(store);
  // A linked store folder gets an in-memory store, and nothing is written through the link.
  EXPECT_FALSE(store->isPersistent());
  auto fine = WebKitHub::shared().stores.dataStore("fine");
  EXPECT_TRUE(fine->isPersistent());
  // A plain profile gets a persistent store named by its identifier.
  EXPECT_EQ(fine->identifier(), WebKitStores::storeIdentifier("fine"));
  EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere"));
}

TEST_F(WebKitHubPageTest, ClearingASiteTouchingAndDeletingAProfilesStore) {
  WebKitHub& hub = WebKitHub::shared();
  std::optional<velto::Value::Object> cleared;
  // Answered synchronously, because profile "never" has no store, and none is made.
  hub.clearSiteData("never", "a.test", [&](velto::Value::Object answer) { cleared = answer; });
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["cookies"], velto::Value(0));
  EXPECT_EQ((*cleared)["storage"], velto::Value(true));
  EXPECT_FALSE(fs::exists(folder_ / "stores" / WebKitStores::storeIdentifier("never")));

  std::vector<bool> touched;
  // The first touch makes the store and finds no marker. The second finds the marker the first one
  // set.
  hub.touchStore("p", [&](bool found) { touched.push_back(found); });
  ASSERT_TRUE(runUntil([&] { return touched.size() == 1; }));
  hub.touchStore("p", [&](bool found) { touched.push_back(found); });
  ASSERT_TRUE(runUntil([&] { return touched.size() == 2; }));
  EXPECT_EQ(touched, (std::vector<bool>{false, true}));
  std::optional<bool> exists;
  hub.storeExists("p", [&](bool e) { exists = e; });
  ASSERT_TRUE(runUntil([&] { return exists.has_value(); }));
  EXPECT_TRUE(*exists);

  velto::Value::Array incoming;
  for (const char* domain : {"www.site.test", ".site.test", "site.test", "other.test"}) {
    incoming.push_back(velto::Value(velto::Value::Object{{"name", std::string("c-") + domain}, {"value", "1"}, {"domain", domain}}));
  }
  std::optional<int> imported;
  hub.importCookies(incoming, "p", "p", [&](int n) { imported = n; });
  ASSERT_TRUE(runUntil([&] { return imported.has_value(); }));
  ASSERT_EQ(*imported, 4);
  cleared.reset();
  // The mixed-case host is lower-cased before matching, so all three of its cookies are counted.
  hub.clearSiteData("p", "WWW.site.test", [&](velto::Value::Object answer) { cleared = answer; });
  ASSERT_TRUE(runUntil([&] { return cleared.has_value(); }));
  EXPECT_EQ((*cleared)["cookies"], velto::Value(3));
  std::optional<velto::Value::Array> left;
  // Only the other.test cookie is left.
  hub.engineCookies("p", {"http://other.test/", "http://www.site.test/"}, [&](velto::Value::Array l) { left = l; });
  ASSERT_TRUE(runUntil([&] { return left.has_value(); }));
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0]["domain"], velto::Value("other.test"));

  // Deleting: the open page closes, the folder goes, later pages get a throwaway store.
  auto page = view(hub.configuration("p"));
  auto tab = std::make_shared<RecordingTab>();
  hub.transfers.registerOwner(page, tab);
  std::optional<bool> deleted;
  hub.deleteProfileData("p", [&](bool ok) { deleted = ok; });
  ASSERT_TRUE(runUntil([&] { return deleted.has_value(); }));
  EXPECT_TRUE(*deleted);
  EXPECT_TRUE(page->isClosed());
  EXPECT_FALSE(fs::exists(folder_ / "stores" / WebKitStores::storeIdentifier("p")));
  // Later pages of "p" get a store that is not persistent.
  EXPECT_FALSE(hub.stores.dataStore("p")->isPersistent());
  deleted.reset();
  hub.deleteProfileData("incognito@p", [&](bool ok) { deleted = ok; });
  // Checked without running the loop: a private profile's deletion answers true at once.
  EXPECT_EQ(deleted, true);
}

}  // namespace
