// Pages held off the network: a loopback page that loads in an ordinary store fails in a store
// held offline, a scheme the app serves still loads there, and the store goes back on the network
// once no held page uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/display.h"
#include "platform/webkit/http_server_testing.h"
#include "platform/webkit/url_scheme_handler.h"
#include "platform/webkit/web_view.h"

namespace webkit {
namespace {

using namespace std::chrono_literals;

struct Outcome : WKNavigationDelegate {
  int finished = 0, failed = 0;
  void didFinishNavigation(WKWebView&) override { finished++; }
  void didFailNavigation(WKWebView&, const NSError&) override { failed++; }
};

struct Page : WKURLSchemeHandler {
  void startURLSchemeTask(WKWebView&, WKURLSchemeTask& task) override {
    task.didReceiveResponse({task.requestURL().value_or(""), 200, "HTTP/1.1", {{"Content-Type", "text/html"}}});
    task.didReceiveData("<title>served</title>");
    task.didFinish();
  }
};

class OfflineHold : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    if (auto error = Display::open()) GTEST_FAIL() << *error;
    server_.serve("/", {200, {{"Content-Type", "text/html"}}, "<title>from the network</title>"});
  }
  // Loads `url` in a new view on `store`, held offline or not; answers whether it finished.
  bool loads(const WebsiteDataStoreRef& store, bool held, const std::string& url) {
    auto config = std::make_shared<WKWebViewConfiguration>();
    config->websiteDataStore = store;
    config->setURLSchemeHandler(std::make_shared<Page>(), "served");
    if (held) {
      config->preferences.peerConnectionEnabled = false;
      config->allowedNetworkHosts.emplace();
    }
    auto view = WKWebView::make({{0, 0}, {200, 100}}, config);
    if (!view) return false;
    EXPECT_EQ(view->isHeldOffline(), held);
    auto outcome = std::make_shared<Outcome>();
    view->setNavigationDelegate(outcome);
    view->loadRequest({url});
    foundation::RunLoop::main().runUntil([&] { return outcome->finished + outcome->failed > 0; }, 20s);
    view->close();
    return outcome->finished > 0;
  }
  testing::LoopbackServer server_;
};

TEST_F(OfflineHold, AHeldStoreReachesNoHostButStillGetsTheAppsOwnPages) {
  auto store = WKWebsiteDataStore::nonPersistent();
  EXPECT_TRUE(loads(store, false, server_.url("/")));
  EXPECT_FALSE(loads(store, true, server_.url("/")));
  EXPECT_TRUE(loads(store, true, "served://page/"));
  // The last held page has gone: the store is on the network again.
  EXPECT_TRUE(loads(store, false, server_.url("/")));
}

}  // namespace
}  // namespace webkit
