// A real page seen and used through the view: its pixels in the layer, clicks, typing and scrolls
// from appkit::testing, key-value notices, provisional and committed loads with their headers,
// the back-forward list with titles, zoom, async script with arguments and popups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "base/json.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/display.h"
#include "platform/webkit/http_server_testing.h"
#include "platform/webkit/web_view.h"

namespace webkit {
namespace {

using namespace std::chrono_literals;

class WebKitPageTest : public ::testing::Test {
 protected:
  // Each test gets the main thread adopted, the real clock, reset testing input state and an open
  // display. If Display::open returns error text, the test stops here.
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    appkit::testing::reset();
    if (auto error = Display::open()) GTEST_FAIL() << *error;
  }
  // Spins the main run loop until done holds or the limit passes, 20 seconds by default. The tests
  // use its result as pass or fail.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  // Runs script in the page and waits for its value.
  velto::Value evaluate(WKWebView& view, const std::string& script) {
    std::optional<velto::Value> result;
    view.evaluateJavaScript(script, nullptr, [&](velto::Value value, std::optional<std::string> error) {
      // A script error becomes a string value starting with "error: ", so a comparison against the
      // expected value fails and shows the message.
      result = error ? velto::Value("error: " + *error) : value;
    });
    runUntil([&] { return result.has_value(); });
    // The value "no answer" stands for a script whose callback never ran within the limit.
    return result.value_or(velto::Value("no answer"));
  }
  // A window whose content view holds the web view at its whole size.
  appkit::WindowRef windowWith(const WebViewRef& view) {
    // The window is 400 by 300, and the view is given the same size, so window points and page
    // points differ only in the direction of y.
    auto window = appkit::NSWindow::make({{100, 100}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    view->setFrame({{0, 0}, {400, 300}});
    window->contentView()->addSubview(view);
    // Making the window key and front lets the synthetic clicks, keys and scrolls from
    // appkit::testing reach it.
    window->makeKeyAndOrderFront(nullptr);
    return window;
  }
  testing::LoopbackServer server_;
};

// Records each navigation callback by name in arrival order, so whole load sequences can be
// compared exactly. Every response is kept and allowed at once.
class Navigation : public WKNavigationDelegate {
 public:
  void didStartProvisionalNavigation(WKWebView&) override { steps.push_back("start"); }
  void didCommitNavigation(WKWebView&) override { steps.push_back("commit"); }
  void didFinishNavigation(WKWebView&) override { steps.push_back("finish"); }
  void didFailProvisionalNavigation(WKWebView&, const NSError&) override { steps.push_back("provisional failure"); }
  void didFailNavigation(WKWebView&, const NSError&) override { steps.push_back("failure"); }
  void decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse& response,
                                         std::function<void(WKNavigationResponsePolicy)> decide) override {
    responses.push_back(response);
    decide(WKNavigationResponsePolicy::allow);
  }
  std::vector<std::string> steps;
  std::vector<WKNavigationResponse> responses;
};

TEST_F(WebKitPageTest, APageDrawsIntoTheLayerAndTakesClicksTypingAndScrolls) {
  // The page has a green background 3000 pixels tall, so it can scroll. A 200 by 40 field sits at
  // the top left, and each mousedown's client point is pushed to clicks.
  server_.serve("/", {200, {{"Content-Type", "text/html"}},
                      "<body style='margin:0;background:#00ff00;height:3000px'>"
                      "<input id=field style='position:absolute;left:0;top:0;width:200px;height:40px'>"
                      "<script>window.clicks=[];document.addEventListener('mousedown',e=>clicks.push(e.clientX+','+"
                      "e.clientY));</script></body>"});
  auto view = WKWebView::make({{0, 0}, {400, 300}}, nullptr);
  ASSERT_TRUE(view);
  auto window = windowWith(view);
  auto navigation = std::make_shared<Navigation>();
  view->setNavigationDelegate(navigation);
  view->loadRequest({server_.url("/")});
  ASSERT_TRUE(runUntil([&] { return !navigation->steps.empty() && navigation->steps.back() == "finish"; }));

  // What the page drew reaches the layer: the green background, below the field.
  ASSERT_TRUE(runUntil([&] {
    // Polls until a full-size snapshot exists. Pixel (300, 200) lies right of and below the field,
    // so it shows the background. Green is the middle channel in both RGB and BGR order, and the
    // tolerances allow for color conversion.
    auto picture = view->snapshot();
    if (!picture || picture->width() < 400 || picture->height() < 300) return false;
    const uint8_t* p = picture->pixel(300, 200);
    return p[0] < 30 && p[1] > 220 && p[2] < 30;
  })) << "no green picture";
  EXPECT_EQ(view->layer()->contents, view->snapshot());

  // A click lands at the page's point (the window's coordinates grow upwards, the page's down).
  appkit::testing::click(window, {20, 300 - 20});
  ASSERT_TRUE(runUntil([&] { return evaluate(*view, "clicks.join(' ')") == velto::Value("20,20"); }))
      << velto::JSONText(evaluate(*view, "clicks"));
  window->makeFirstResponder(view);
  appkit::testing::typeText("hi!");
  ASSERT_TRUE(runUntil([&] { return evaluate(*view, "document.getElementById('field').value") == velto::Value("hi!"); }))
      << velto::JSONText(evaluate(*view, "document.getElementById('field').value"));

  // The scroll is made at the window's center with a vertical delta of -200. The check expects the
  // page to have moved down past 100 pixels.
  appkit::testing::scroll(window, {200, 150}, 0, -200);
  EXPECT_TRUE(runUntil([&] {
    velto::Value y = evaluate(*view, "window.scrollY");
    return y.isNumber() && y.asDouble() > 100;
  })) << velto::JSONText(evaluate(*view, "window.scrollY"));
}

TEST_F(WebKitPageTest, StateChangesAreToldByKeyAndLoadsByPhase) {
  // /a carries a custom header. /b answers 404 but still has an HTML title, so its title and its
  // response can both be checked.
  server_.serve("/a", {200, {{"Content-Type", "text/html"}, {"X-Probe", "one"}}, "<title>A</title>a"});
  server_.serve("/b", {404, {{"Content-Type", "text/html"}}, "<title>B</title>b"});
  auto view = WKWebView::make({{0, 0}, {400, 300}}, nullptr);
  ASSERT_TRUE(view);
  auto navigation = std::make_shared<Navigation>();
  view->setNavigationDelegate(navigation);
  std::vector<std::string> heard;
  std::vector<std::shared_ptr<runtime::Observation>> watches;
  // The observations are kept in watches so they stay alive through both loads. Each one appends
  // its key to heard when it fires.
  for (const char* key : {"URL", "title", "isLoading", "estimatedProgress", "canGoBack"})
    watches.push_back(view->observe(key, [&heard, key] { heard.push_back(key); }));

  view->loadRequest({server_.url("/a")});
  ASSERT_TRUE(runUntil([&] { return view->title() == "A" && !view->isLoading(); }));
  view->loadRequest({server_.url("/b")});
  ASSERT_TRUE(runUntil([&] { return view->title() == "B" && !view->isLoading(); }));

  for (const char* key : {"URL", "title", "isLoading", "estimatedProgress", "canGoBack"})
    EXPECT_NE(std::find(heard.begin(), heard.end(), key), heard.end()) << key;
  EXPECT_EQ(view->valueForKey("title"), velto::Value("B"));
  // The 404 page still loads in full, so each of the two loads gives start, commit and finish.
  EXPECT_EQ(navigation->steps, (std::vector<std::string>{"start", "commit", "finish", "start", "commit", "finish"}));
  ASSERT_EQ(navigation->responses.size(), 2u);
  // The header was served as "X-Probe" but is found by its lowercase name.
  EXPECT_EQ(navigation->responses[0].header("x-probe"), std::optional<std::string>("one"));
  EXPECT_TRUE(navigation->responses[0].isHTTP);
  EXPECT_EQ(navigation->responses[1].response.statusCode, 404);
  EXPECT_FALSE(view->hasOnlySecureContent());  // plain http

  WKBackForwardList list = view->backForwardList();
  ASSERT_EQ(list.backList.size(), 1u);
  EXPECT_EQ(list.backList[0].title, "A");
  ASSERT_TRUE(list.currentItem);
  EXPECT_EQ(list.currentItem->title, "B");
  // After going back from nothing, no forward item exists, so offset 1 is refused. Offset -1 goes
  // back to A.
  EXPECT_FALSE(view->goToBackForwardListItem(1));
  EXPECT_TRUE(view->goToBackForwardListItem(-1));
  ASSERT_TRUE(runUntil([&] { return view->title() == "A" && !view->isLoading(); }));
  EXPECT_TRUE(view->canGoForward());

  view->setPageZoom(1.25);
  EXPECT_DOUBLE_EQ(view->pageZoom(), 1.25);
  EXPECT_NE(std::find(heard.begin(), heard.end(), "canGoBack"), heard.end());

  // A refused address fails before it commits.
  navigation->steps.clear();
  // The server dies when the lambda returns, so its address refuses connections while the URL
  // string survives.
  std::string gone = [] {
    testing::LoopbackServer closing;
    return closing.url("/");
  }();
  view->loadRequest({gone});
  ASSERT_TRUE(runUntil([&] {
    return !navigation->steps.empty() && navigation->steps.back().find("failure") != std::string::npos;
  }));
  // The wait stops on either failure kind, and the check then requires the one from before commit.
  EXPECT_EQ(navigation->steps.back(), "provisional failure");
}

TEST_F(WebKitPageTest, AsyncScriptTakesItsArgumentsWholeAndRefusesNamesThatArentIdentifiers) {
  auto view = WKWebView::make({{0, 0}, {400, 300}}, nullptr);
  ASSERT_TRUE(view);
  view->loadHTMLString("<p>x</p>", "http://127.0.0.1/");
  ASSERT_TRUE(runUntil([&] { return !view->isLoading(); }));
  std::optional<velto::Value> answer;
  // The arguments hold a quote, a newline, a nested array with null and a fractional number. The
  // expected JSON shows all of them arriving unchanged, with n * 2 giving 5.
  velto::Value::Object args{{"text", "a\"b\n"}, {"list", velto::Value::array({1, "two", nullptr})},
                            {"n", 2.5}};
  view->callAsyncJavaScript("await new Promise(r => setTimeout(r, 10)); return [text, list, n * 2];", args, nullptr,
                            [&](velto::Value value, std::optional<std::string> error) {
                              answer = error ? velto::Value(*error) : value;
                            });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(velto::JSONText(*answer), "[\"a\\\"b\\n\",[1,\"two\",null],5]");

  std::optional<std::string> refused;
  // This argument name is not a JavaScript identifier, so the call must fail with an error that
  // mentions "identifier" rather than running.
  view->callAsyncJavaScript("return 1", {{"x); alert(1); (", 1}}, nullptr,
                            [&](velto::Value, std::optional<std::string> error) { refused = error.value_or(""); });
  ASSERT_TRUE(runUntil([&] { return refused.has_value(); }));
  EXPECT_NE(refused->find("identifier"), std::string::npos);
}

// Builds each popup the page asks for, tied to its opener, and records the requested URL. Keeping
// the popup in made keeps it alive, and a failed setUp yields nullptr. Close notices are recorded
// by view address.
class Popups : public WKUIDelegate {
 public:
  std::shared_ptr<WKWebView> createWebView(WKWebView& opener, const WKNavigationAction& action) override {
    urls.push_back(action.request.url);
    auto popup = std::make_shared<WKWebView>();
    if (!popup->setUp({{0, 0}, {200, 200}}, nullptr, &opener)) return nullptr;
    made.push_back(popup);
    return popup;
  }
  void webViewDidClose(WKWebView& view) override { closed.push_back(&view); }
  std::vector<std::string> urls;
  std::vector<WebViewRef> made;
  std::vector<WKWebView*> closed;
};

TEST_F(WebKitPageTest, AWindowThePageOpensIsAWebViewTheDelegateMakesAndItsCloseIsHeard) {
  server_.serve("/", {200, {{"Content-Type", "text/html"}}, "<p>opener</p>"});
  server_.serve("/popup", {200, {{"Content-Type", "text/html"}}, "<title>P</title><p>popup</p>"});
  auto config = std::make_shared<WKWebViewConfiguration>();
  // Lets script open windows automatically, so window.open from evaluate takes effect.
  config->preferences.javaScriptCanOpenWindowsAutomatically = true;
  auto view = WKWebView::make({{0, 0}, {400, 300}}, config);
  ASSERT_TRUE(view);
  auto popups = std::make_shared<Popups>();
  view->setUIDelegate(popups);
  view->loadRequest({server_.url("/")});
  ASSERT_TRUE(runUntil([&] { return !view->isLoading() && !view->URL().empty(); }));
  // The trailing 1 makes the script's value a plain number instead of the opened window object.
  evaluate(*view, "window.opened = window.open('/popup'); 1");
  ASSERT_TRUE(runUntil([&] { return !popups->made.empty() && popups->made[0]->title() == "P"; }));
  EXPECT_EQ(popups->urls, std::vector<std::string>{server_.url("/popup")});
  // Giving the popup the same delegate routes its close notice into closed.
  popups->made[0]->setUIDelegate(popups);
  evaluate(*view, "window.opened.close(); 1");
  ASSERT_TRUE(runUntil([&] { return !popups->closed.empty(); }));
  // The view whose close was heard must be the popup itself, not its opener.
  EXPECT_EQ(popups->closed[0], popups->made[0].get());
}

}  // namespace
}  // namespace webkit
