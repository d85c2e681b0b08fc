// The plug-in page view over real WebKit pages served from a scratch plug-in folder: loads wait
// for a window and keep to the plug-in's own origin, the context and theme reach the open page
// without a reload, leaving a window and coming back binds anew, a page without network is
// held offline (or not shown where it can't be), and snapshots and page data removal.
#include "plugins/runtime/plugin_page_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/log.h"
#include "platform/appkit/image.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/modules/ui_runtime.h"
#include "platform/webkit/display.h"
#include "platform/webkit/features_testing.h"
#include "platform/webkit/web_view.h"
#include "plugins/plugins_module.h"
#include "plugins/runtime/plugin_page_bridge.h"
#include "plugins/runtime/plugin_runtime_testing.h"

namespace plugins {
namespace {

using namespace std::chrono_literals;
using velto::Value;
namespace fs = std::filesystem;

// Traces the gate step by step. The first entry does nothing because there is no page. The next
// entry binds and then runs the waiting load. A repeated entry is ignored because the page is
// already bound. The first leave unbinds and a second leave does nothing. The last entry binds
// again without a load, since the waiting load was used up on the first entry.
TEST(PluginPageGate, BindsOnlyInAWindowAndLoadsWhatWaitedThere) {
  PluginPageGate gate;
  std::vector<std::string> steps;
  gate.bind = [&] { steps.push_back("bind"); };
  gate.unbind = [&] { steps.push_back("unbind"); };
  gate.load = [&] { steps.push_back("load"); };
  gate.windowChanged(true);  // no page yet: nothing to bind
  gate.hasPage = true;
  gate.waitingLoad = true;
  gate.windowChanged(true);
  gate.windowChanged(true);  // already bound
  gate.windowChanged(false);
  gate.windowChanged(false);
  gate.windowChanged(true);
  EXPECT_EQ(steps, (std::vector<std::string>{"bind", "load", "unbind", "bind"}));
}

// Each call installs a fresh host. An empty folder makes dataDirectory answer nullopt, so the last
// comparison shows that having no data folder still gives an identifier different from that of
// "/data/a".
TEST(PluginPageStore, OneStorePerPluginAndDataFolder) {
  auto identifierIn = [](const std::string& folder, const std::string& plugin) {
    PluginsHost host;
    host.dataDirectory = [folder] { return folder.empty() ? std::nullopt : std::optional<std::string>(folder); };
    PluginsHost::install(std::move(host));
    return PluginPageView::storeIdentifier(plugin);
  };
  std::string notes = identifierIn("/data/a", "notes");
  EXPECT_EQ(notes, identifierIn("/data/a", "notes"));
  EXPECT_NE(notes, identifierIn("/data/a", "tasks"));
  EXPECT_NE(notes, identifierIn("/data/b", "notes"));
  EXPECT_NE(notes, identifierIn("", "notes"));
  // A name-based UUID: version 5, the variant of RFC 4122.
  ASSERT_EQ(notes.size(), 36u);
  // In the 36-character form, position 14 is the first digit of the third group, which holds the
  // version.
  EXPECT_EQ(notes[14], '5');
  // Position 19 starts the fourth group. For this variant it must be 8, 9, a or b, and either
  // letter case is accepted.
  EXPECT_NE(std::string("89abAB89").find(notes[19]), std::string::npos) << notes;
}

// The title "first" and the paragraph with id "text" are what the title events and the theme
// colour checks look for.
constexpr const char* kPage = R"HTML(<!doctype html><title>first</title><p id=text>page</p>)HTML";

class PluginPageViewTest : public ::testing::Test {
 protected:
  // Uses the real clock because these tests wait on real WebKit loads. A display that can't be
  // opened fails the test.
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useRealTime();
    if (auto error = webkit::Display::open()) GTEST_FAIL() << *error;
    PluginsHost host;
    // Puts the data stores under the scratch root, which is where SnapshotsAndPageDataRemoval
    // looks for the plug-in's store folder.
    host.dataStoresFolder = [r = store_.root] { return r + "/stores"; };
    PluginsHost::install(std::move(host));
    approval_ = store_.plugin("notes", {{"index.html", kPage}, {"second.html", "<title>second</title>"}});
    runtime_ = std::make_unique<modules::UIRuntime>(
        std::vector<modules::ModuleClass>{modules::ModuleClass::of<PluginsModule>("PluginsModule")});
    // Each event is recorded as its name plus JSON with sorted keys. That keeps the text stable,
    // so waitFor can match prefixes such as the onNavigationChange line with its fixed key order.
    runtime_->setViewEventSink([this](int64_t, const std::string& event, const Value& body) {
      events_.push_back(event + " " + velto::JSONText(body, {.sortedKeys = true}));
    });
    runtime_->start();
    // The window is 400 by 300, the same as the frame mount gives each view, so the snapshot is
    // expected to be 400 wide.
    window_ = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    window_->makeKeyAndOrderFront(nullptr);
  }
  void TearDown() override {
    runtime_.reset();
    if (window_) window_->close();
    // Clears the offline-hold override that APageWithoutNetworkIsHeldOfflineOrNotShown forces to
    // false.
    webkit::testing::setFeatureAvailable("offlineHold", std::nullopt);
  }

  // Each view starts from the defaults: plugin "notes" with the scratch approval's folder and
  // approval. The given props are merged over them, so a test only passes what differs. All props
  // go in one update before the view can enter a window, so a view mounted outside a window shows
  // its load waiting.
  std::shared_ptr<PluginPageView> mount(Value::Object props, bool inWindow = true) {
    int64_t tag = ++tag_;
    EXPECT_TRUE(runtime_->createView("VeltoPlugins", tag));
    auto view = std::dynamic_pointer_cast<PluginPageView>(runtime_->view(tag));
    if (!view) return nullptr;
    view->setFrame({{0, 0}, {400, 300}});
    Value::Object all{{"plugin", "notes"}, {"folderId", approval_.folderId}, {"approved", approval_.approved}};
    for (auto& [key, value] : props) all.set(key, value);
    runtime_->updateProps(tag, all);
    if (inWindow) window_->contentView()->addSubview(view);
    tags_[view.get()] = tag;
    return view;
  }
  void set(const std::shared_ptr<PluginPageView>& view, Value::Object props) { runtime_->updateProps(tags_[view.get()], props); }
  // Matches a prefix of any event recorded so far, for up to 20 seconds. Events are not cleared
  // here, so a match from earlier in the test already satisfies it.
  bool waitFor(const std::string& event) {
    return foundation::RunLoop::main().runUntil(
        [&] {
          for (const auto& e : events_)
            if (e.rfind(event, 0) == 0) return true;
          return false;
        },
        20s);
  }
  // Its condition is never true, so it simply runs the main loop for the given time.
  void settle(std::chrono::milliseconds time = 300ms) {
    foundation::RunLoop::main().runUntil([] { return false; }, time);
  }
  // The page's answer to `script`, run in the page world.
  Value ask(PluginPageView& view, const std::string& script) {
    // A script error comes back as an "error: ..." string, and a missing answer after 10 seconds
    // comes back as "no answer". Either makes the comparison fail with the reason visible.
    std::optional<Value> answer;
    view.webView()->evaluateJavaScript(script, nullptr, [&](Value v, std::optional<std::string> error) {
      answer = error ? Value("error: " + *error) : std::move(v);
    });
    foundation::RunLoop::main().runUntil([&] { return answer.has_value(); }, 10s);
    return answer.value_or(Value("no answer"));
  }

  testing::ScratchStore store_;
  testing::Approval approval_;
  std::unique_ptr<modules::UIRuntime> runtime_;
  appkit::WindowRef window_;
  std::vector<std::string> events_;
  std::map<PluginPageView*, int64_t> tags_;
  int64_t tag_ = 0;
};

// Mounted outside a window. After settling, the web view has no URL and no event has been sent,
// which shows the load is waiting.
TEST_F(PluginPageViewTest, ALoadWaitsForAWindowAndStaysWithinThePluginsOrigin) {
  auto view = mount({{"url", "velto-plugin://notes/index.html"}}, false);
  ASSERT_TRUE(view && view->webView());
  settle();
  EXPECT_TRUE(view->webView()->URL().empty());
  EXPECT_TRUE(events_.empty());

  window_->contentView()->addSubview(view);
  ASSERT_TRUE(waitFor(R"(onLoaded {"title":)")) << ::testing::PrintToString(events_);
  EXPECT_TRUE(waitFor(R"(onTitleChange {"title":"first"})")) << ::testing::PrintToString(events_);
  EXPECT_TRUE(waitFor(R"(onNavigationChange {"canGoBack":false,"canGoForward":false,"title":"first")"));

  // Another plug-in's address loads nothing; its own, written in capitals, does.
  events_.clear();
  set(view, {{"url", "velto-plugin://other/index.html"}});
  // The other plug-in's address is refused, so the page stays on the address it loaded first.
  settle();
  EXPECT_EQ(view->webView()->URL(), "velto-plugin://notes/index.html");
  set(view, {{"url", "VELTO-PLUGIN://NOTES/second.html"}});
  EXPECT_TRUE(waitFor(R"(onTitleChange {"title":"second"})")) << ::testing::PrintToString(events_);

  // Each case calls the navigation delegate directly. A different host case passes in a subframe.
  // An explicit port is refused because the allowed origin includes the port. Opening a new window
  // is refused even for the plug-in's own page. about:blank is allowed only outside the main
  // frame, and text that doesn't parse as a URL is refused.
  struct Case {
    const char* url;
    bool mainFrame, newWindow;
    webkit::WKNavigationActionPolicy policy;
  } cases[] = {
      {"velto-plugin://notes/index.html", true, false, webkit::WKNavigationActionPolicy::allow},
      {"velto-plugin://Notes/other.html", false, false, webkit::WKNavigationActionPolicy::allow},
      {"velto-plugin://notes:8/index.html", true, false, webkit::WKNavigationActionPolicy::cancel},
      {"velto-plugin://notes/index.html", true, true, webkit::WKNavigationActionPolicy::cancel},
      {"velto-plugin://tasks/index.html", true, false, webkit::WKNavigationActionPolicy::cancel},
      {"https://example.com/", true, false, webkit::WKNavigationActionPolicy::cancel},
      {"about:blank", false, false, webkit::WKNavigationActionPolicy::allow},
      {"about:blank", true, false, webkit::WKNavigationActionPolicy::cancel},
      {"not a url", true, false, webkit::WKNavigationActionPolicy::cancel},
  };
  for (const Case& c : cases) {
    webkit::WKNavigationAction action;
    action.request.url = c.url;
    action.targetsMainFrame = c.mainFrame;
    action.opensNewWindow = c.newWindow;
    std::optional<webkit::WKNavigationActionPolicy> decided;
    view->decidePolicyForNavigationAction(*view->webView(), action, [&](auto p) { decided = p; });
    EXPECT_EQ(decided, c.policy) << c.url << " main " << c.mainFrame << " window " << c.newWindow;
  }
  // A link of the page to the web is cancelled for real: the page stays.
  ask(*view, "location.href = 'http://127.0.0.1:9/'; true");
  // The page's own navigation to a loopback address goes through the same policy. The URL stays on
  // second.html, the last page the view loaded.
  settle();
  EXPECT_EQ(view->webView()->URL(), "velto-plugin://notes/second.html");
}

TEST_F(PluginPageViewTest, ContextAndThemeReachTheOpenPageAndAWindowMoveBindsAnew) {
  // Run 7 is expected later as the bound run of the bridge.
  auto view = mount({{"url", "velto-plugin://notes/index.html"}, {"run", int64_t(7)}});
  ASSERT_TRUE(waitFor("onLoaded"));
  // With no context prop set, the page sees velto.context as null.
  EXPECT_EQ(ask(*view, "velto.context === null"), Value(true));
  // The marker is lost only if the page reloads, so it shows that the updates below reach the open
  // page in place.
  ask(*view, "window.__mark = 'kept'; true");

  set(view, {{"context", R"({"greeting":"hi"})"}, {"themeCss", "p { color: rgb(255, 0, 0); }"}});
  settle();
  EXPECT_EQ(ask(*view, "velto.context.greeting"), Value("hi"));
  EXPECT_EQ(ask(*view, "getComputedStyle(document.getElementById('text')).color"), Value("rgb(255, 0, 0)"));
  set(view, {{"themeCss", "p { color: rgb(0, 0, 255); }"}});
  settle();
  EXPECT_EQ(ask(*view, "getComputedStyle(document.getElementById('text')).color"), Value("rgb(0, 0, 255)"));
  // After two theme changes there is still a single theme element, so a new theme replaces the old
  // one instead of adding another.
  EXPECT_EQ(ask(*view, "document.querySelectorAll('#velto-theme').length"), Value(1));
  // velto can't be replaced by the page.
  EXPECT_EQ(ask(*view, "window.velto = 1; typeof window.velto"), Value("object"));

  ASSERT_TRUE(view->bridge());
  // Binding names have the form "b" followed by a number. Re-entering the window must yield the
  // next number, bound to the same run.
  std::string first = view->bridge()->binding().view;
  ASSERT_EQ(first.rfind('b', 0), 0u);
  // Leaving the window revokes the bridge, and adding the view back binds it again without
  // reloading the page.
  view->removeFromSuperview();
  EXPECT_TRUE(view->bridge()->revoked());
  window_->contentView()->addSubview(view);
  ASSERT_FALSE(view->bridge()->revoked());
  EXPECT_EQ(view->bridge()->binding().view, "b" + std::to_string(std::stoll(first.substr(1)) + 1));
  EXPECT_EQ(view->bridge()->binding().run, 7);
  EXPECT_EQ(ask(*view, "window.__mark"), Value("kept"));  // not reloaded
}

// With the offline hold available, a page without network is held and a page with network is not.
TEST_F(PluginPageViewTest, APageWithoutNetworkIsHeldOfflineOrNotShown) {
  auto held = mount({{"url", "velto-plugin://notes/index.html"}, {"network", false}});
  ASSERT_TRUE(held && held->webView());
  EXPECT_TRUE(PluginPageOffline::isHeld(*held->webView()));
  auto open = mount({{"url", "velto-plugin://notes/index.html"}, {"network", true}});
  ASSERT_TRUE(open && open->webView());
  EXPECT_FALSE(PluginPageOffline::isHeld(*open->webView()));

  std::vector<std::string> lines;
  // Log lines are captured only around the mount with the hold forced unavailable. That mount is
  // refused, leaving no web view and exactly one log line naming the plug-in.
  velto::log::setSink([&](const std::string& line) { lines.push_back(line); });
  webkit::testing::setFeatureAvailable("offlineHold", false);
  auto refused = mount({{"url", "velto-plugin://notes/index.html"}, {"network", false}});
  velto::log::resetSink();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->webView(), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[plugins] notes's page isn't shown: this system can't hold a page without network offline"),
            std::string::npos)
      << lines[0];

  // A name that isn't a plug-in's leaves the view empty without a word.
  auto nameless = mount({{"plugin", "../notes"}, {"url", "velto-plugin://notes/index.html"}});
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->webView(), nullptr);
}

TEST_F(PluginPageViewTest, SnapshotsAndPageDataRemoval) {
  auto view = mount({{"url", "velto-plugin://notes/index.html"}});
  ASSERT_TRUE(waitFor("onLoaded"));
  // The lookup gives back the view built for "notes" while the test holds it.
  EXPECT_EQ(PluginPageView::live().get("notes"), view);
  std::string png = store_.root + "/page.png";
  std::optional<bool> written;
  view->snapshot(png, [&](bool ok) { written = ok; });
  foundation::RunLoop::main().runUntil([&] { return written.has_value(); }, 10s);
  ASSERT_EQ(written, true);
  std::ifstream in(png, std::ios::binary);
  auto image = appkit::CGImage::fromPNG(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 400u);

  // A folder that can't be written to fails the snapshot.
  written.reset();
  // The "missing" folder was never created, so the write fails and the callback reports false.
  view->snapshot(store_.root + "/missing/page.png", [&](bool ok) { written = ok; });
  foundation::RunLoop::main().runUntil([&] { return written.has_value(); }, 10s);
  EXPECT_EQ(written, false);

  std::string folder = store_.root + "/stores/" + PluginPageView::storeIdentifier("notes");
  EXPECT_TRUE(fs::is_directory(folder));
  // In use, the store stays; once its page has gone, it goes.
  bool done = false;
  // The page still uses the store, so removal calls done but the folder remains.
  PluginPageView::removeData("notes", [&] { done = true; });
  foundation::RunLoop::main().runUntil([&] { return done; }, 10s);
  EXPECT_TRUE(fs::is_directory(folder));
  set(view, {{"plugin", ""}});
  EXPECT_EQ(view->webView(), nullptr);
  done = false;
  PluginPageView::removeData("notes", [&] { done = true; });
  foundation::RunLoop::main().runUntil([&] { return done; }, 10s);
  EXPECT_TRUE(done);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace plugins
