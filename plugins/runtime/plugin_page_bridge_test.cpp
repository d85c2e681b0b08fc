#include "plugins/runtime/plugin_page_bridge.h"

#include <gtest/gtest.h>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/sandbox/bwrap_launcher.h"
#include "platform/webkit/display.h"
#include "platform/webkit/web_view.h"
#include "plugins/runtime/plugin_runtime_testing.h"
#include "plugins/runtime/plugin_scheme_handler.h"

namespace plugins {
namespace {

using namespace std::chrono_literals;
using testing::Approval;

struct Sent {
  bool main = true;
  std::string protocol = "velto-plugin";
  std::string host = "notes";
  bool sameView = true;
};

class PluginPageBridgeRules : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::adoptMainThread(); }
  void TearDown() override { foundation::Clock::useRealTime(); }

  // The binding is plugin "notes", approved "digest", the given run and view "b1". A run of 0
  // makes a bridge that is not bound at the host.
  std::shared_ptr<PluginPageMessageBridge> bridge(int64_t run = 3) {
    return PluginPageMessageBridge::make({"notes", "digest", run, "b1"}, view,
                                         [this](const std::string& text) { accepted.push_back(text); });
  }
  // The default body is a string of JSON text, which is the only kind of body the bridge turns
  // into a plug-in line.
  void send(PluginPageMessageBridge& to, const Sent& s, velto::Value body = velto::Value("{\"n\":1}")) {
    webkit::WKScriptMessage message;
    message.name = "velto";
    message.body = std::move(body);
    message.webView = s.sameView ? view : other;
    message.frameInfo.isMainFrame = s.main;
    // The port is 0 here, so the origin test rests on protocol and host only.
    message.frameInfo.securityOrigin = {s.protocol, s.host, 0};
    to.userContentController(*controller, message);
  }

  std::shared_ptr<webkit::WKUserContentController> controller = webkit::WKUserContentController::make();
  std::shared_ptr<webkit::WKWebView> view = std::make_shared<webkit::WKWebView>();
  std::shared_ptr<webkit::WKWebView> other = std::make_shared<webkit::WKWebView>();
  std::vector<std::string> accepted;
};

TEST_F(PluginPageBridgeRules, OnlyTheMainFrameOfItsOwnOriginInItsOwnViewIsHeard) {
  auto b = bridge();
  struct Case {
    Sent sent;
    bool heard;
  } cases[] = {
      {{}, true},
      {{.main = false}, false},
      {{.protocol = "https"}, false},
      {{.host = "other"}, false},
      {{.sameView = false}, false},
  };
  // Each case starts from an empty record, so a wrong acceptance is reported against the case that
  // caused it.
  for (const Case& c : cases) {
    accepted.clear();
    send(*b, c.sent);
    EXPECT_EQ(accepted.size(), c.heard ? 1u : 0u) << c.sent.protocol << "://" << c.sent.host << " main " << c.sent.main;
  }
  accepted.clear();
  // One byte over the page message limit, so the body is refused by size before any parsing.
  send(*b, {}, velto::Value(std::string(PluginPageMessages::kPageMessageLimit + 1, ' ')));
  send(*b, {}, velto::Value("not json"));
  // An object body is refused because only a string body is read as JSON text.
  send(*b, {}, velto::Value(velto::Value::Object{}));
  EXPECT_TRUE(accepted.empty());

  // Without a run, or once revoked, nothing is heard.
  auto unbound = bridge(0);
  send(*unbound, {});
  b->revoke();
  send(*b, {});
  EXPECT_TRUE(accepted.empty());
}

// All 101 sends happen at one virtual instant, so the 101st is over the limit. At 999 ms the first
// window is still open and a send is dropped. At exactly 1000 ms a new window starts and the next
// send is accepted, so the window lasts one full second from its first message.
TEST_F(PluginPageBridgeRules, AHundredMessagesASecond) {
  foundation::Clock::useVirtualTime();
  auto b = bridge();
  for (int i = 0; i < 101; ++i) send(*b, {});
  EXPECT_EQ(accepted.size(), 100u);
  foundation::Clock::advanceTime(999ms);
  send(*b, {});
  EXPECT_EQ(accepted.size(), 100u);
  foundation::Clock::advanceTime(1ms);
  send(*b, {});
  EXPECT_EQ(accepted.size(), 101u);
}

TEST_F(PluginPageBridgeRules, ADeliveryWithoutItsPageCompletesAtOnce) {
  bool done = false;
  // No bridge was ever made for run 9 and view "b404", so `done` runs before deliver returns.
  PluginPageMessageBridge::deliver({"notes", "digest", 9, "b404"}, "{}", [&] { done = true; });
  EXPECT_TRUE(done);
  auto b = bridge();
  b->revoke();
  done = false;
  // A revoked bridge counts as no page, so this delivery also completes at once.
  PluginPageMessageBridge::deliver(b->binding(), "{}", [&] { done = true; });
  EXPECT_TRUE(done);
  // The message goes in as a JavaScript string literal passed to JSON.parse, with its quotes
  // escaped. The expected text shows that "</script>" is kept exactly as written.
  EXPECT_EQ(PluginPageMessageBridge::deliveryScript("{\"a\":\"</script>\"}"),
            "if (window.velto) window.velto.dispatchEvent(new MessageEvent(\"message\", { data: "
            "JSON.parse(\"{\\\"a\\\":\\\"</script>\\\"}\") }));");
}

// A page of a JavaScript plug-in run under bwrap: its message reaches the plug-in, which posts
// back to the page's view.
constexpr const char* kEcho = R"JS(
__veltoBridge.onLine((l) => {
  const m = JSON.parse(l);
  if (m.pageMessage !== undefined)
    __veltoBridge.send(JSON.stringify({method: 'page.post', id: 1, params: {message: {echo: m.pageMessage}, view: m.view}}));
});
__veltoBridge.send('ready');
)JS";
// The page writes each message's data into its title, which lets the test watch view->title(). It
// sends {hi: 1} as soon as it loads.
constexpr const char* kPage = R"HTML(<!doctype html><script>
velto.addEventListener('message', (e) => { document.title = JSON.stringify(e.data); });
velto.send({hi: 1});
</script>)HTML";
// What the page view injects, in short.
constexpr const char* kPageScript =
    "(() => { const velto = new EventTarget(); velto.send = (m) => "
    "window.webkit.messageHandlers.velto.postMessage(JSON.stringify(m)); window.velto = velto; })();";

// Skipped when no bwrap launcher is found. Run-loop time must be real because the test waits up to
// 20 s for the page to load.
TEST(PluginPageBridge, APagesMessageReachesItsRunAndThePostComesBack) {
  if (sandbox::launcherPath().empty()) GTEST_SKIP() << "bwrap isn't installed";
  dispatch::adoptMainThread();
  foundation::Clock::useRealTime();
  if (auto error = webkit::Display::open()) GTEST_FAIL() << *error;
  testing::ScratchStore store;
  testing::EventLog events;
  int owner = 0;
  // `owner` is only an identity for attach and detach; the host's events go into `events` so the
  // test can wait on them.
  PluginHost::shared().attach(&owner, [&](const std::string& name, velto::Value::Object p) { events.add(name, p); });
  Approval a = store.plugin("notes", {{"main.js", kEcho}, {"index.html", kPage}});

  PluginProcess::Spec spec;
  spec.name = "notes";
  spec.folderId = a.folderId;
  spec.approved = a.approved;
  spec.memoryMB = 128;
  spec.runtime = "js";
  spec.entry = "main.js";
  spec.hasPage = true;
  testing::Handover<velto::Value::Object> answer;
  // The start answer carries "ok" and the run number, which the page binding must use to reach
  // this run.
  PluginHost::shared().start(spec, [&](velto::Value::Object o) { answer.set(std::move(o)); });
  auto started = answer.wait();
  ASSERT_TRUE(started && started->find("ok") && started->find("ok")->asBool());
  int64_t run = started->find("run")->asInt();
  // Waiting for the plug-in's "ready" line means its line handler is in place before the page can
  // send anything.
  ASSERT_TRUE(events.wait("onLine", [](const velto::Value::Object& p) { return p.find("line")->asString() == "ready"; }));

  auto config = std::make_shared<webkit::WKWebViewConfiguration>();
  // The page's files are served from the approved folder under the offline policy.
  config->setURLSchemeHandler(std::make_shared<PluginSchemeHandler>("notes", a.folderId, a.approved,
                                                                    std::string(PluginSchemeHandler::kOfflinePolicy)),
                              std::string(PluginSchemeHandler::kScheme));
  config->userContentController = webkit::WKUserContentController::make();
  config->userContentController->addUserScript({kPageScript, webkit::WKUserScriptInjectionTime::atDocumentStart, true,
                                                webkit::WKContentWorld::page()});
  auto view = webkit::WKWebView::make({{0, 0}, {320, 240}}, config);
  ASSERT_TRUE(view);
  std::vector<std::string> heard;
  // The binding's run is the real run, so the host's posts for this run reach this bridge.
  auto bridge = PluginPageMessageBridge::make({"notes", a.approved, run, "b1"}, view,
                                              [&](const std::string& text) { heard.push_back(text); });
  // Registered under "velto" to match window.webkit.messageHandlers.velto in the injected script.
  ASSERT_TRUE(config->userContentController->addScriptMessageHandler(bridge, webkit::WKContentWorld::page(), "velto"));
  view->loadRequest({"velto-plugin://notes/index.html"});
  // The plug-in wraps the page's message in "echo" and posts it back, and the page puts it into
  // its title as JSON.
  const std::string echoed = R"({"echo":{"hi":1}})";
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return view->title() == echoed; }, 20s)) << view->title();
  // The bridge heard only the page's own text, before the plug-in wrapped it.
  EXPECT_EQ(heard, std::vector<std::string>{R"({"hi":1})"});

  // The bridge is revoked before the view closes, and the run is ended on the host's queue; the
  // test waits for that before detaching.
  bridge->revoke();
  view->close();
  testing::Handover<bool> ended;
  PluginHost::shared().queue().async([&] {
    PluginHost::shared().terminateAll();
    ended.set(true);
  });
  ended.wait();
  PluginHost::shared().detach(&owner);
}

}  // namespace
}  // namespace plugins
