// Schemes of the program's own: a handler set on a configuration answers its web views' requests.
#include <gtest/gtest.h>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/display.h"
#include "platform/webkit/web_view.h"

namespace webkit {
namespace {

using namespace std::chrono_literals;

// Serves "/" as a page that fetches "/data" and shows what came back in its title, "/data" with
// a header of its own, and fails everything else.
class Pages final : public WKURLSchemeHandler {
 public:
  // Checks that a scheme handler set on one configuration serves the views built with that
  // configuration and no others. Pages answers the page, its fetch and every other URL with a
  // failure, recording each URL it sees so the test can count requests; Failures counts navigation
  // outcomes. The test loads the page and waits for the fetched result to appear in the title,
  // loads a missing page to see a failed navigation, and then loads the page in a second view on
  // the same data store without a handler, checking that it fails without reaching Pages.
  void startURLSchemeTask(WKWebView&, WKURLSchemeTask& task) override {
    std::string url = task.requestURL().value_or("");
    urls.push_back(url);
    WKURLSchemeTask::Response response;
    response.url = url;
    if (url == "velto-test://site/") {
      response.headers = {{"content-type", "text/html"}};
      task.didReceiveResponse(response);
      // On success the title becomes status, x-kind header and body, for example "201 own
      // fetched"; a rejected fetch sets it to "failed".
      task.didReceiveData(
          "<script>fetch('/data').then(r => r.text().then(t => document.title = r.status + ' ' + "
          "r.headers.get('x-kind') + ' ' + t), e => document.title = 'failed')</script>");
      task.didFinish();
    } else if (url == "velto-test://site/data") {
      response.statusCode = 201;
      response.headers = {{"content-type", "text/plain"}, {"x-kind", "own"}};
      task.didReceiveResponse(response);
      task.didReceiveData("fetched");
      task.didFinish();
    } else {
      task.didFailWithError(false, "no such page");
    }
  }
  std::vector<std::string> urls;
};

class Failures final : public WKNavigationDelegate {
 public:
  void didFailNavigation(WKWebView&, const NSError&) override { ++failed; }
  void didFinishNavigation(WKWebView&) override { ++finished; }
  int failed = 0;
  int finished = 0;
};

class URLSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    // Web views need an open display; if it can't be opened, the test fails with the error text.
    if (auto error = Display::open()) GTEST_FAIL() << *error;
  }
  bool runUntil(const std::function<bool()>& done) { return foundation::RunLoop::main().runUntil(done, 20s); }
};

TEST_F(URLSchemeTest, TheConfigurationsHandlerAnswersItsViewsAndNoOthers) {
  auto store = WKWebsiteDataStore::nonPersistent();
  auto pages = std::make_shared<Pages>();
  auto served = std::make_shared<WKWebViewConfiguration>();
  served->websiteDataStore = store;
  served->setURLSchemeHandler(pages, "velto-test");
  auto view = WKWebView::make({{0, 0}, {320, 240}}, served);
  ASSERT_TRUE(view);
  view->loadRequest({"velto-test://site/"});
  // The wait skips an empty title and one equal to the URL, so it ends only when the script has
  // set the title.
  ASSERT_TRUE(runUntil([&] { return view->title() != "" && view->title() != "velto-test://site/"; })) << view->title();
  EXPECT_EQ(view->title(), "201 own fetched");

  // A handler's failure fails the load.
  auto failures = std::make_shared<Failures>();
  view->setNavigationDelegate(failures);
  view->loadRequest({"velto-test://site/missing"});
  ASSERT_TRUE(runUntil([&] { return failures->failed + failures->finished > 0; }));
  EXPECT_EQ(failures->failed, 1);

  // Another view on the same data store, whose configuration has no handler, gets nothing.
  auto plain = std::make_shared<WKWebViewConfiguration>();
  plain->websiteDataStore = store;
  auto other = WKWebView::make({{0, 0}, {320, 240}}, plain);
  auto otherFailures = std::make_shared<Failures>();
  other->setNavigationDelegate(otherFailures);
  // The URL count taken before the load lets the test check that the other view's request never
  // reached Pages.
  size_t before = pages->urls.size();
  other->loadRequest({"velto-test://site/"});
  ASSERT_TRUE(runUntil([&] { return otherFailures->failed + otherFailures->finished > 0; }));
  // The scheme is registered on the shared context, so this request reaches onSchemeRequest but
  // fails there because the plain configuration has no handler.
  EXPECT_EQ(otherFailures->failed, 1);
  EXPECT_EQ(pages->urls.size(), before);
  other->close();
  view->close();
}

}  // namespace
}  // namespace webkit
