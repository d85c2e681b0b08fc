// Web notifications end to end inside WebKit: the page notification script and the bridge in
// real pages from a loopback server, a tab of the test's own that hands "notification" messages
// to the hub's notifications, and the stand-in engine keeping an ordinary profile's answers;
// beside them, a page's own WebKitGTK permission request answered through the same prompts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "host/bridge_testing.h"
#include "host/host_globals.h"
#include "host/launch_sequence.h"
#include "host/velto_events.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/display.h"
#include "platform/webkit/http_server_testing.h"
#include "webkit/webkit_dev_pages.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_stores_testing.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;

// A tab as the WebKit tab will be for these: its web view, ids and profile, page events kept,
// and "notification" messages of the main frame handed to the hub's notifications.
class NotifyingTab : public WebKitTab {
 public:
  // Sets the fields the hub reads from a tab. The transfer key is "tab-" followed by the negated
  // id, so an id of -3 gives "tab-3", the same number the notification wire ids are checked
  // against.
  NotifyingTab(std::string name, int32_t id) {
    profile = std::move(name);
    browserId = id;
    transferKey = "tab-" + std::to_string(-id);
  }
  void pageMessage(const std::string& kind, const Value& data, const std::string&,
                   const webkit::WKFrameInfo& frameInfo) override {
    // Counts every page message, forwarded or not, so a test can show that a page sent nothing by
    // comparing counts before and after.
    ++messages;
    // Only an object posted by the main frame goes to the notifications, with the frame's security
    // origin as the sender; subframe messages and other kinds stop here.
    if (kind == "notification" && data.isObject() && frameInfo.isMainFrame)
      WebKitHub::shared().notifications->received(data.asObject(), self(), frameInfo.securityOrigin);
  }
  // Each committed navigation asks the notifications to share the profile's known answer with this
  // tab. This is how a second page of an already granted origin reads "granted" without asking.
  void didCommitNavigation(webkit::WKWebView&) override { WebKitHub::shared().notifications->sharePermission(self()); }
  // Only the notifications' events: the tab's own page reports (status, navigation) aren't these tests' concern.
  void emit(const std::string& event, Value::Object payload) override {
    // rfind at position 0 is a prefix test, so both "notification" and "notificationClose" are
    // kept, in the order emitted.
    if (event.rfind("notification", 0) == 0) events.push_back({event, Value(std::move(payload))});
  }

  // Notification events the hub emitted for this tab, as (event name, payload) pairs.
  std::vector<std::pair<std::string, Value>> events;
  int messages = 0;
};

class WebKitNotificationsTest : public ::testing::Test {
 protected:
  // Order matters here. The main thread is adopted before anything dispatches, and the stores and
  // the engine's user data live under a fresh temporary folder. The engine and bridge are reset
  // before the engine starts, and the loop is drained before the senders are installed, so global_
  // records only what the test causes.
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    // GTEST_FAIL returns from SetUp, so nothing further is set up when the display can't be
    // opened.
    if (auto error = webkit::Display::open()) GTEST_FAIL() << *error;
    // mkdtemp replaces the X's in place, so the buffer must be writable; it is copied into folder_
    // only after the call succeeded.
    char pattern[] = "/tmp/velto-wk-notify-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    webkit_stores::testing::storesFolder() = folder_ + "/stores";
    engine::testing::reset();
    velto_host::testing::ResetBridge();
    ASSERT_TRUE(engine::testing::start({"Velto", "--user-data-dir=" + folder_ + "/Chromium"}));
    VeltoLaunchSequence::shared().setEngineRunning(true);
    velto_host::gDataDirectory = folder_ + "/Chromium";
    foundation::RunLoop::main().runUntilIdle();
    // Both the "permissions" and "webKit" domains send into global_, which prompt, requested and
    // prompts search.
    for (const char* domain : {"permissions", "webKit"})
      VeltoEvents::setSender([this](const std::string& name, const Value& data) { global_.push_back({name, data}); }, domain);
  }
  // The senders are removed first, and each tab's web view is closed and its browser's permissions
  // dropped. The loop is drained so those closes finish. Only then are the engine and bridge reset
  // and the folder removed, with any removal error ignored.
  void TearDown() override {
    for (const char* domain : {"permissions", "webKit"}) VeltoEvents::setSender(nullptr, domain);
    for (auto& tab : tabs_) {
      WebKitHub::close(*tab->webView);
      WebKitHub::shared().permissions().drop(tab->browserId);
    }
    foundation::RunLoop::main().runUntilIdle();
    engine::testing::reset();
    velto_host::testing::ResetBridge();
    VeltoLaunchSequence::shared().setEngineRunning(false);
    velto_host::gDataDirectory.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Returns whether done became true within limit. A done that stays false just waits out the
  // limit, which the tests use to give stray events time to arrive.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  // The tab gets the hub's next browser id and the profile's configuration, and is its own
  // navigation delegate and registered owner for transfers. It is kept in tabs_ so TearDown closes
  // it. The load is only started; callers wait for the title.
  std::shared_ptr<NotifyingTab> open(const std::string& profile, const std::string& url) {
    auto tab = std::make_shared<NotifyingTab>(profile, WebKitHub::shared().nextBrowserId());
    tab->webView = WebKitWebView::make({{0, 0}, {400, 300}}, WebKitHub::shared().configuration(profile));
    tab->webView->setNavigationDelegate(tab);
    WebKitHub::shared().transfers.registerOwner(tab->webView, tab);
    tabs_.push_back(tab);
    tab->webView->loadRequest({url});
    return tab;
  }
  // Runs script in the page's own world and answers its result once it has settled.
  Value page(NotifyingTab& tab, const std::string& script) {
    std::optional<Value> answer;
    // A script error becomes its message as a string, so a failing script compares unequal to the
    // expected value instead of stopping the test.
    tab.webView->evaluateJavaScript(script, nullptr, [&](Value v, std::optional<std::string> error) { answer = error ? Value(*error) : v; });
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
    // If the script never settles, the expectation above fails and a null Value is answered.
    return answer.value_or(Value());
  }
  std::string pageTitle(NotifyingTab& tab, const std::string& wanted) {
    // Waits up to 10 seconds but answers the title whatever it is, so a failed comparison shows
    // the title actually reached.
    runUntil([&] { return tab.webView->title() == wanted; }, 10s);
    return tab.webView->title();
  }
  // The last prompt the UI was told of.
  const Value* prompt() const {
    // Searches newest first, so after several prompts the latest one is answered.
    for (auto it = global_.rbegin(); it != global_.rend(); ++it)
      if (it->first == "permissions.requested") return &it->second;
    return nullptr;
  }
  std::optional<std::string> requested() const {
    // The prompt's id, which resolve takes to answer it.
    if (auto* asked = prompt()) return (*asked)["id"].asString();
    return std::nullopt;
  }
  size_t prompts() const {
    // Counts every prompt so far, letting a test show that no new prompt was raised.
    return std::count_if(global_.begin(), global_.end(), [](const auto& e) { return e.first == "permissions.requested"; });
  }

  std::string folder_;
  // Loopback HTTP server for the pages; url("") is the origin the tests compare against.
  webkit::testing::LoopbackServer server_;
  std::vector<std::shared_ptr<NotifyingTab>> tabs_;
  // Every event sent through the "permissions" and "webKit" domains, in order.
  std::vector<std::pair<std::string, Value>> global_;
};

TEST_F(WebKitNotificationsTest, APageAsksShowsAndHearsTheClickAndItsCloseReachesTheUI) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>ready</title>"});
  auto tab = open("", server_.url("/"));
  ASSERT_EQ(pageTitle(*tab, "ready"), "ready");
  // Before any request the page sees "default".
  EXPECT_EQ(page(*tab, "Notification.permission"), Value("default"));
  // Calling the constructor with no title throws, and the message is compared in full.
  EXPECT_EQ(page(*tab, "(() => { try { new Notification(); } catch (e) { return e.message; } })()"),
            Value("Failed to construct 'Notification': 1 argument required, but only 0 present."));

  // The script ends in 0 so its evaluated value is a plain number rather than the promise; the
  // answer comes back through the title.
  page(*tab, "Notification.requestPermission().then(p => document.title = 'asked ' + p); 0");
  ASSERT_TRUE(runUntil([&] { return requested().has_value(); }));
  const Value asked = *prompt();
  // The prompt names the page's origin, the asked permission and the tab's transfer key.
  EXPECT_EQ(asked["origin"].asString(), server_.url(""));
  EXPECT_EQ(asked["permissions"], Value::array({Value("notifications")}));
  EXPECT_EQ(asked["tabId"].asString(), *tab->transferKey);
  // Accepting the prompt resolves the page's promise with "granted".
  WebKitHub::shared().permissions().resolve(*requested(), "accept", true);
  EXPECT_EQ(pageTitle(*tab, "asked granted"), "asked granted");

  // Shows a notification with a tag and a relative icon, kept in window.shown so later scripts can
  // close it; its handlers write the title.
  page(*tab, "window.shown = new Notification('Hello', {body: 'from the page', tag: 't1', icon: '/i.png'});"
             "shown.onshow = () => document.title = 'shown'; shown.onclick = () => document.title = 'clicked';"
             "shown.onclose = () => document.title = 'closed'; 0");
  ASSERT_TRUE(runUntil([&] { return !tab->events.empty(); }));
  EXPECT_EQ(pageTitle(*tab, "shown"), "shown");
  const auto& [event, payload] = tab->events[0];
  EXPECT_EQ(event, "notification");
  std::string wire = payload["id"].asString();
  // Wire ids start with "wk-n", this launch's part, "-t", the negated browser id and "-n"; rfind
  // at 0 tests that prefix.
  EXPECT_EQ(wire.rfind("wk-n" + WebKitNotifications::launch() + "-t" + std::to_string(-tab->browserId) + "-n", 0), 0u) << wire;
  EXPECT_EQ(payload["title"].asString(), "Hello");
  EXPECT_EQ(payload["body"].asString(), "from the page");
  // The relative icon "/i.png" reaches the UI resolved against the page's origin.
  EXPECT_EQ(payload["icon"].asString(), server_.url("/i.png"));
  EXPECT_EQ(payload["tabId"].asString(), *tab->transferKey);
  EXPECT_EQ(payload["isMainFrame"], Value(true));

  // The UI's click runs the page's onclick.
  WebKitHub::shared().notifications->act(wire, "click");
  EXPECT_EQ(pageTitle(*tab, "clicked"), "clicked");
  // A wire id of another run matches nothing.
  WebKitHub::shared().notifications->act("wk-n00000000-t" + std::to_string(-tab->browserId) + "-x", "close");
  // Closing twice must reach the UI only once.
  page(*tab, "shown.close(); shown.close(); 0");
  ASSERT_TRUE(runUntil([&] { return tab->events.size() >= 2; }));
  // Waits out 200 ms so a second close, had one been sent, would arrive before the count is
  // checked.
  runUntil([] { return false; }, 200ms);
  ASSERT_EQ(tab->events.size(), 2u);  // closed twice, told once
  EXPECT_EQ(tab->events[1].first, "notificationClose");
  // The close names the same wire id the show did.
  EXPECT_EQ(tab->events[1].second["id"].asString(), wire);
  EXPECT_EQ(page(*tab, "document.title"), Value("closed"));

  // A second page of the profile and origin is told its permission when it commits.
  auto other = open("", server_.url("/"));
  ASSERT_EQ(pageTitle(*other, "ready"), "ready");
  // Polled for up to 5 seconds, since the answer is shared when the second page commits, not when
  // its title appears.
  ASSERT_TRUE(runUntil([&] { return page(*other, "Notification.permission") == Value("granted"); }, 5s));
  // Asking again settles with the known answer and sends nothing.
  int before = other->messages;
  page(*other, "Notification.requestPermission().then(p => document.title = 'again ' + p); 0");
  EXPECT_EQ(pageTitle(*other, "again granted"), "again granted");
  EXPECT_EQ(other->messages, before);
}

TEST_F(WebKitNotificationsTest, WithoutPermissionNothingIsSentAndBadEventsNeverReachTheNativeSide) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>ready</title>"});
  // The "incognito" profile, whose shows reach no one even when granted.
  auto tab = open("incognito", server_.url("/"));
  ASSERT_EQ(pageTitle(*tab, "ready"), "ready");
  int before = tab->messages;
  // Sends two malformed bridge events: a detail that isn't JSON, and a record with only an id.
  // Then comes a notification without permission, whose onerror sets the title. None of them may
  // produce a page message.
  page(*tab, "document.dispatchEvent(new CustomEvent('velto:notification', {detail: 'not json'}));"
             "document.dispatchEvent(new CustomEvent('velto:notification', {detail: '{\"id\":\"1\"}'}));"
             "const n = new Notification('x'); n.onerror = () => document.title = 'refused'; 0");
  EXPECT_EQ(pageTitle(*tab, "refused"), "refused");
  EXPECT_EQ(tab->messages, before);
  // A private profile's request is answered, but its shows reach nobody.
  page(*tab, "Notification.requestPermission().then(p => document.title = p); 0");
  ASSERT_TRUE(runUntil([&] { return requested().has_value(); }));
  WebKitHub::shared().permissions().resolve(*requested(), "accept", true);
  EXPECT_EQ(pageTitle(*tab, "granted"), "granted");
  // Once granted, the page's onshow runs as usual.
  page(*tab, "new Notification('private').onshow = () => document.title = 'sent'; 0");
  EXPECT_EQ(pageTitle(*tab, "sent"), "sent");
  // Waits 300 ms for any event to arrive before checking that none did.
  runUntil([] { return false; }, 300ms);
  EXPECT_TRUE(tab->events.empty());
}

TEST_F(WebKitNotificationsTest, PersistentNotificationsAreListedReplacedByTagAndKeptToFiftyPerScope) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>ready</title>"});
  const std::string origin = server_.url("");
  auto tab = open("", server_.url("/"));
  ASSERT_EQ(pageTitle(*tab, "ready"), "ready");
  // Allows notifications for the origin in the default profile directly, with no prompt. Draining
  // the loop lets the setting reach the notifications.
  WebKitHub::shared().permissions().setSiteSetting("", origin, "notifications", "allow");
  foundation::RunLoop::main().runUntilIdle();
  WebKitNotifications& n = *WebKitHub::shared().notifications;
  // The sender as the notifications see it: the server's loopback host and port.
  webkit::WKSecurityOrigin sender{"http", "127.0.0.1", server_.port()};
  // Feeds a persistent show straight to the notifications as if the page's bridge sent it, titled
  // "t-" plus the id.
  auto show = [&](const std::string& id, const std::string& tag, const std::string& scope) {
    n.received({{"type", "show"}, {"id", id}, {"persistent", true}, {"scope", scope}, {"title", "t-" + id}, {"tag", tag}},
               tab, sender);
  };
  size_t seen = 0;
  // Waits until at least the given number of events have arrived.
  auto settle = [&](size_t events) { EXPECT_TRUE(runUntil([&] { return tab->events.size() >= events; }, 5s)); };
  show("s1", "news", origin + "/app/");
  settle(seen += 1);
  std::string first = tab->events.back().second["id"].asString();
  // The same tag in the same scope replaces: a close of s1's wire id comes first, then s2's show,
  // so two more events.
  show("s2", "news", origin + "/app/");
  settle(seen += 2);
  EXPECT_EQ(tab->events[1].first, "notificationClose");
  EXPECT_EQ(tab->events[1].second["id"].asString(), first);
  EXPECT_EQ(tab->events[2].first, "notification");
  // s3 has no tag, so it adds one event. x names another origin's scope and adds none, so only one
  // more event is awaited.
  show("s3", "", origin + "/app/");
  show("x", "", "https://elsewhere.test/app/");  // another origin's scope: ignored
  settle(seen += 1);

  // The page lists through its registration's function: the shown ones, filtered by tag.
  page(*tab, "window.replies = []; document.addEventListener('velto:notification-reply', e => replies.push(JSON.parse(e.detail))); 0");
  // Listing with tag "news" answers only s2, since s1 was replaced. An empty tag lists the whole
  // scope in showing order, and another origin's scope lists nothing, giving "g1:t-s2 g2:t-s2|t-s3
  // g3:".
  n.received({{"type", "list"}, {"id", "g1"}, {"scope", origin + "/app/"}, {"tag", "news"}}, tab, sender);
  n.received({{"type", "list"}, {"id", "g2"}, {"scope", origin + "/app/"}, {"tag", ""}}, tab, sender);
  n.received({{"type", "list"}, {"id", "g3"}, {"scope", "https://elsewhere.test/"}}, tab, sender);
  ASSERT_TRUE(runUntil([&] { return page(*tab, "replies.length") == Value(3); }, 5s));
  EXPECT_EQ(page(*tab, "replies.map(r => r.id + ':' + r.items.map(i => i.title).join('|')).join(' ')"),
            Value("g1:t-s2 g2:t-s2|t-s3 g3:"));

  // A page of another origin can't close them; the 51st drops the oldest without a close.
  n.received({{"type", "close"}, {"id", first}}, tab, webkit::WKSecurityOrigin{"http", "localhost", server_.port()});
  // Fifty more shows make 52 in the scope, counting s2 and s3. The limit of 50 drops the two
  // oldest without close events, so the event count equals seen exactly and the first one kept is
  // m0.
  for (int i = 0; i < 50; ++i) show("m" + std::to_string(i), "", origin + "/app/");
  settle(seen += 50);
  runUntil([] { return false; }, 200ms);
  EXPECT_EQ(tab->events.size(), seen);
  // shown() maps each scope to its notifications in showing order; only the one scope exists here.
  auto key = n.shown().begin();
  ASSERT_EQ(n.shown().size(), 1u);
  EXPECT_EQ(key->second.size(), 50u);
  EXPECT_EQ(key->second.front().entry.find("title")->asString(), "t-m0");
  // The UI acting on a persistent one forgets it.
  std::string last = key->second.back().wireId;
  // Clicking the newest persistent notification removes it from the list, so 50 become 49.
  // Forgetting the default profile then clears the rest.
  n.act(last, "click");
  EXPECT_EQ(n.shown().begin()->second.size(), 49u);
  n.forgetProfile("");
  EXPECT_TRUE(n.shown().empty());
}

}  // namespace

namespace {

// WebKitGTK's own permission requests of a page (location here) reach the permissions through
// its tab's UI delegate, as the test instances' pages show.
TEST_F(WebKitNotificationsTest, APagesLocationRequestBecomesAPromptAndARememberedRefusalAnswersTheNext) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      "<title>ready</title><script>function locate(n) { navigator.geolocation.getCurrentPosition("
                      "() => document.title = 'located ' + n, (e) => document.title = 'refused ' + n + ' ' + e.code); }"
                      "</script>"});
  // Opens the page through the dev pages, which answer the tab's transfer key; the tab itself is
  // found among the hub's live tabs by that key.
  std::string id = WebKitDevPages::open("", server_.url("/"));
  ASSERT_FALSE(id.empty());
  std::shared_ptr<WebKitTab> tab;
  for (const auto& live : WebKitHub::shared().transfers.liveTabs())
    if (live->transferKey == id) tab = live;
  ASSERT_TRUE(tab);
  auto view = tab->webView;
  ASSERT_TRUE(runUntil([&] { return view->title() == "ready"; }));
  // No completion handler is given: the result comes back through the title.
  view->evaluateJavaScript("locate(1)", nullptr, nullptr);
  ASSERT_TRUE(runUntil([&] { return requested().has_value(); }));
  EXPECT_EQ((*prompt())["permissions"], Value::array({Value("location")}));
  EXPECT_EQ((*prompt())["tabId"].asString(), id);
  // Denying makes the page's error handler get code 1, the Geolocation API's PERMISSION_DENIED, so
  // the title reads "refused 1 1".
  WebKitHub::shared().permissions().resolve(*requested(), "deny", true);
  EXPECT_TRUE(runUntil([&] { return view->title() == "refused 1 1"; })) << view->title();
  // The prompt count so far; the second request must be answered from the remembered refusal
  // without a new prompt.
  size_t asked = prompts();
  foundation::RunLoop::main().runUntilIdle();
  view->evaluateJavaScript("locate(2)", nullptr, nullptr);
  EXPECT_TRUE(runUntil([&] { return view->title() == "refused 2 1"; })) << view->title();
  EXPECT_EQ(prompts(), asked);
  WebKitDevPages::close(id);
}

}  // namespace
