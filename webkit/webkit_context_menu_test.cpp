// The page context menu on real pages of a loopback server: a right-click through the window on
// empty page space, a link, a text field and selected words each get their own
// menu, and its items do what they say (open the link in a window, search the words); the media
// commands find their element on the page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/http_server_testing.h"
#include "webkit/webkit_context_menu.h"
#include "webkit/webkit_menu_commands.h"
#include "webkit/webkit_page_testing.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;

// Records every delegate event in arrival order. last() scans from the newest entry and returns
// nullptr if the name was never seen; its pointer refers into `seen` and can dangle once a later
// event makes the vector reallocate.
class Events : public WebKitTabDelegate {
 public:
  void webKitTab(WebKitTab&, const std::string& event, const Value& payload) override { seen.emplace_back(event, payload); }
  const Value* last(const std::string& name) const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }
  std::vector<std::pair<std::string, Value>> seen;
};

// A short silent WAV file (8 kHz, 8 bits, mono, 0.1 s).
std::string silence() {
  // Both helpers write the value lowest byte first.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string samples(800, char(0x80));
  return "RIFF" + u32(36 + samples.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(8000) + u32(8000) + u16(1) +
         u16(8) + "data" + u32(samples.size()) + samples;
}

// Elements sit at fixed absolute positions and the body has no margin, so page coordinates from
// getBoundingClientRect can be clicked directly. The audio source is the /tone.wav route served in
// SetUp.
const char* kPage = R"(<!doctype html><title>menu</title><body style="margin:0">
<a id="link" href="/next" style="position:absolute;left:20px;top:20px;font-size:20px">Next page</a>
<input id="field" style="position:absolute;left:20px;top:100px;width:200px;height:30px" value="">
<p id="words" style="position:absolute;left:20px;top:200px;margin:0;font-size:20px">Selected words here</p>
<audio id="sound" controls src="/tone.wav" style="position:absolute;left:20px;top:300px;width:300px;height:40px"></audio>
</body>)";

class WebKitContextMenuTest : public ::testing::Test {
 protected:
  static constexpr double kWidth = 700, kHeight = 600;
  // Each test gets a loopback server with two routes and a tab filling a titled key window. The
  // tab's delegate and initial URL are set before startPage.
  void SetUp() override {
    if (auto error = webkit_stores::testing::startPageTest("velto-context-menu", folder_)) GTEST_FAIL() << *error;
    // Keeps a shared reference to each menu that begins tracking, so rightClick can return it
    // after the menu has closed; shared_from_this requires the menu to be owned by a shared_ptr.
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::NSMenuDidBeginTrackingNotification, nullptr, [this](const foundation::Notification& n) {
          auto* menu = const_cast<appkit::NSMenu*>(static_cast<const appkit::NSMenu*>(n.object));
          if (menu) shown_ = std::static_pointer_cast<appkit::NSMenu>(menu->shared_from_this());
        });
    server_.serve("/", {200, {{"Content-Type", "text/html"}}, kPage});
    server_.serve("/tone.wav", {200, {{"Content-Type", "audio/wav"}}, silence()});
    window_ = appkit::NSWindow::make({{100, 100}, {kWidth, kHeight}}, appkit::NSWindowStyleMask::titled);
    window_->makeKeyAndOrderFront(nullptr);
    tab_ = std::make_shared<WebKitTab>();
    tab_->delegate = events_;
    tab_->setInitialURL(server_.url("/"));
    tab_->setFrame({{0, 0}, {kWidth, kHeight}});
    window_->contentView()->addSubview(tab_);
    tab_->startPage();
  }
  void TearDown() override {
    // The observer is removed before the tab closes, so late menu notifications cannot write into
    // a fixture that is being torn down.
    foundation::NotificationCenter::defaultCenter().removeObserver(token_);
    if (tab_) tab_->close();
    fs::remove_all(folder_);
  }
  // Spins the main run loop until done is true; returns false when the limit runs out first.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  // Blocks on the main run loop for the answer. An error becomes an "error: ..." string and a
  // timeout becomes "no answer", so callers compare values rather than testing for failure.
  Value evaluate(const std::string& script) {
    std::optional<Value> result;
    tab_->webView->evaluateJavaScript(script, nullptr, [&](Value v, std::optional<std::string> error) {
      result = error ? Value("error: " + *error) : v;
    });
    runUntil([&] { return result.has_value(); });
    return result.value_or(Value("no answer"));
  }
  // The menu a right-click at a point of the page (from its top left) shows.
  appkit::MenuRef rightClick(double x, double y) {
    // Clearing shown_ first keeps an earlier menu from being returned; after 10 s with no menu the
    // result is null.
    shown_.reset();
    // Window coordinates start at the bottom left, so y is flipped: page y 500 becomes window y
    // 100 with a height of 600.
    appkit::testing::rightClick(window_, {x, kHeight - y});
    runUntil([&] { return shown_ != nullptr; }, 10s);
    return shown_;
  }
  appkit::MenuRef rightClickOn(const std::string& id) {
    // Clicks 10 px in from the element's left edge, halfway down it; a script failure returns null
    // without clicking.
    Value box = evaluate("(() => { const r = document.getElementById('" + id +
                         "').getBoundingClientRect(); return [r.left + 10, r.top + r.height / 2]; })()");
    if (!box.isArray()) return nullptr;
    return rightClick(box.asArray()[0].asDouble(), box.asArray()[1].asDouble());
  }
  static std::vector<std::string> titles(const appkit::MenuRef& menu) {
    std::vector<std::string> out;
    if (menu)
      for (const auto& item : menu->items()) out.push_back(item->isSeparatorItem() ? "-" : item->title);
    return out;
  }
  // Finds the title depth-first through submenus and returns the item from whichever menu holds
  // it, or nullptr.
  static appkit::MenuItemRef item(const appkit::MenuRef& menu, const std::string& title) {
    auto found = WebKitTab::find(title, menu);
    return found ? found->first->items()[static_cast<size_t>(found->second)] : nullptr;
  }
  // A missing title fails the test at once; the expectation checks that the item's action actually
  // ran.
  void choose(const appkit::MenuRef& menu, const std::string& title) {
    auto found = WebKitTab::find(title, menu);
    ASSERT_TRUE(found) << title;
    EXPECT_TRUE(found->first->performActionForItemAtIndex(found->second)) << title;
  }

  fs::path folder_;
  webkit::testing::LoopbackServer server_;
  appkit::WindowRef window_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<WebKitTab> tab_;
  appkit::MenuRef shown_;
  foundation::NotificationCenter::ObserverToken token_ = 0;
};

TEST_F(WebKitContextMenuTest, ThePageALinkAndATextFieldEachGetTheirOwnItems) {
  // Clicking waits for the page title "menu" and the end of loading, so the menus describe the
  // served page.
  ASSERT_TRUE(runUntil([&] { return tab_->webView && tab_->webView->title() == "menu" && !tab_->webView->isLoading(); }));
  struct Case {
    const char* where;
    std::vector<std::string> titles;
  } cases[] = {
      {"page",
       {"Back", "Forward", "Reload", "-", "Save As\u2026", "Print\u2026", "Share\u2026", "-", "View Page Source", "Inspect"}},
      {"link",
       {"Open Link in New Tab", "Open Link in Split View", "Open Link in", "-", "Save Link As\u2026", "Copy Link Address",
        "Share\u2026", "-", "Inspect"}},
      {"field",
       {"Emoji & Symbols", "-", "Undo", "Redo", "-", "Cut", "Copy", "Paste", "Paste and Match Style", "Select All", "-",
        "Print\u2026", "-", "Writing Direction", "-", "Inspect"}},
  };
  for (const Case& c : cases) {
    // (500, 500) is empty page space below and right of every element.
    appkit::MenuRef menu = std::string(c.where) == "page" ? rightClick(500, 500) : rightClickOn(c.where);
    ASSERT_TRUE(menu) << c.where;
    EXPECT_EQ(titles(menu), c.titles) << c.where;
  }
  // Nothing to go back to; nothing selected in the field to cut or copy.
  EXPECT_FALSE(item(rightClick(500, 500), "Back")->enabled);
  appkit::MenuRef field = rightClickOn("field");
  EXPECT_FALSE(item(field, "Cut")->enabled);
  EXPECT_FALSE(item(field, "Copy")->enabled);
  EXPECT_TRUE(item(field, "Select All")->enabled);

  // "New Window" in the link's submenu asks the UI for a window with the link, as the user's act.
  appkit::MenuRef link = rightClickOn("link");
  // "New Window" is not a top-level row; find reaches it inside the "Open Link in" submenu.
  choose(link, "New Window");
  ASSERT_TRUE(runUntil([&] { return events_->last("openWindow") != nullptr; }));
  const Value& opened = *events_->last("openWindow");
  EXPECT_EQ(opened["url"], Value(server_.url("/next")));
  EXPECT_EQ(opened["disposition"], Value("window"));
  EXPECT_EQ(opened["userGesture"], Value(true));
  EXPECT_EQ(tab_->webView->URL(), server_.url("/")) << "the tab itself stays";
}

TEST_F(WebKitContextMenuTest, SelectedWordsAreSearchedWholeAndMediaCommandsFindTheirElement) {
  ASSERT_TRUE(runUntil([&] { return tab_->webView && tab_->webView->title() == "menu" && !tab_->webView->isLoading(); }));
  // Selects the paragraph's whole text so the Search item is labelled with all three words.
  evaluate("(() => { const r = document.createRange(); r.selectNodeContents(document.getElementById('words')); "
           "getSelection().removeAllRanges(); getSelection().addRange(r); return true; })()");
  appkit::MenuRef words = rightClickOn("words");
  ASSERT_TRUE(words);
  std::vector<std::string> got = titles(words);
  // Look Up and Translate aren't WebKitGTK's, so no separator opens the selection group.
  EXPECT_EQ(got, (std::vector<std::string>{"Copy", "Copy Link to Highlight",
                                           "Search Google for \u201CSelected words here\u201D", "Print\u2026",
                                           "Share\u2026", "-", "Inspect"}));
  // The highlight link item is offered but disabled for this selection.
  EXPECT_FALSE(item(words, "Copy Link to Highlight")->enabled);
  choose(words, "Search Google for \u201CSelected words here\u201D");
  ASSERT_TRUE(runUntil([&] { return events_->last("command") != nullptr; }));
  EXPECT_EQ((*events_->last("command"))["command"], Value("search"));
  EXPECT_EQ((*events_->last("command"))["text"], Value("Selected words here"));

  // The media commands find the element at the point, else the one named by the media URL, else
  // the page's only one. (WebKit names a media element under a click only once it has chosen a
  // source, which no media back end here does for a test file, so the target is made by hand.)
  Value box = evaluate("(() => { const r = document.getElementById('sound').getBoundingClientRect(); "
                       "return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  ASSERT_TRUE(box.isArray());
  // No media URL is set, so src is "" and only the element under the point can be chosen.
  WebKitMenuTarget atPoint;
  atPoint.mediaKind = WebKitMenuTarget::Media::audio;
  atPoint.pointInPage = {box.asArray()[0].asDouble(), box.asArray()[1].asDouble()};
  WebKitMenuTarget byName;
  byName.mediaKind = WebKitMenuTarget::Media::audio;
  // Names the served file, so the locator can match the element by its src.
  byName.media = server_.url("/tone.wav");
  // The nested optional tells a callback that never came ("no answer") apart from a failed call
  // ("failed") and from a real answer.
  auto run = [&](const WebKitMenuTarget& target, const char* action) {
    std::optional<std::optional<Value>> answer;
    WebKitMenuCommands::onMedia(*tab_, target, action, [&](std::optional<Value> v) { answer = v; });
    runUntil([&] { return answer.has_value(); }, 5s);
    return answer.value_or(Value("no answer")).value_or(Value("failed"));
  };
  // The audio starts without loop and with controls, which the state query reports as [false,
  // true].
  EXPECT_EQ(run(atPoint, WebKitMenuCommands::kStateQuery), Value(Value::array({false, true})));
  EXPECT_EQ(run(atPoint, WebKitMenuCommands::kLoopToggle), Value(true));
  EXPECT_EQ(run(byName, WebKitMenuCommands::kControlsToggle), Value(false));
  EXPECT_EQ(evaluate("[document.getElementById('sound').loop, document.getElementById('sound').controls]"),
            Value(Value::array({true, false})));
  // Frame capture on an audio element answers null, which frameBytes would reject.
  EXPECT_EQ(run(atPoint, WebKitMenuCommands::kFrameCapture), Value()) << "audio has no frame";
  // A second media element removes the only-element fallback, and (650, 550) is empty space, so
  // nothing matches.
  evaluate("document.body.appendChild(document.createElement('video')), true");
  WebKitMenuTarget nowhere;
  nowhere.mediaKind = WebKitMenuTarget::Media::video;
  nowhere.pointInPage = {650, 550};
  EXPECT_EQ(run(nowhere, WebKitMenuCommands::kStateQuery), Value()) << "two elements, none at the point or named";
}

}  // namespace
