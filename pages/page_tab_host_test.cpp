/*
 * Drives `PageTabHost` through a real UI runtime whose test module registers a host view built
 * with `PageViewDefinition`'s props and functions. `RecordingPage` turns each requirement call
 * into a line of text and answers with fixed values. `SetUp` creates view tag 3 and picks up its
 * page through `lastPage`, which `makePage` sets while the host is built. The tests check three
 * things: that the page starts once and closes with its host, how page events are filtered, and
 * that each view function reaches one requirement with its default arguments.
 */
#include "pages/page_tab_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "pages/page_view_definition.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

// Starts and closes of every page, kept past the pages themselves.
std::vector<std::string> lifecycle;

// A page that writes down every requirement it is asked for, and answers what the test set.
class RecordingPage : public pages::PageTab {
 public:
  // One line per requirement call, in call order; tests clear it before each step they check.
  std::vector<std::string> log;
  // The view handed to the host, so tests can check that it was added as the host's subview and
  // what frame it got.
  appkit::ViewRef pageView = appkit::NSView::make();
  // When set, `clearSiteData` fails with this text, which the view function reports as an
  // `ERR_ENGINE` rejection.
  std::optional<std::string> clearError;
  // These values are non-integral, negative and NaN. The `sleepIfHidden` case expects `[1,-2,0]`,
  // so the answer truncates toward zero and NaN becomes 0.
  std::vector<double> sleepNumbers{1.9, -2.5, std::nan("")};

  void note(std::string line) { log.push_back(std::move(line)); }
  // A missing optional is logged as "none", while `setProfile` quotes its text, so an empty
  // profile shows as `''`.
  static std::string text(const std::optional<std::string>& s) { return s ? *s : "none"; }
  static std::string flag(bool b) { return b ? "true" : "false"; }

  appkit::ViewRef view() override { return pageView; }
  void setInitialURL(std::optional<std::string> url) override { note("initialURL " + text(url)); }
  void setProfile(std::string profile) override { note("profile '" + profile + "'"); }
  void setAdoptId(std::optional<std::string> id) override { note("adoptId " + text(id)); }
  void setTransferKey(std::optional<std::string> key) override { note("transferKey " + text(key)); }
  void setStandalone(bool b) override { note("standalone " + flag(b)); }
  void setTemporary(bool b) override { note("temporary " + flag(b)); }
  void setTemporarySource(std::optional<std::string> s) override { note("temporarySource " + text(s)); }
  void setExtensionHost(std::optional<std::string> s) override { note("extensionHost " + text(s)); }
  void setVisible(bool b) override { note("visible " + flag(b)); }
  void setSelected(bool b) override { note("selected " + flag(b)); }
  void setWarm(bool b) override { note("warm " + flag(b)); }
  void setNeighbour(bool b) override { note("neighbour " + flag(b)); }
  void setPageBackgroundColor(std::optional<modules::Color> c) override {
    // Logs the packed value in decimal. In the first test, `#ff000080` packs to `0x80FF0000` =
    // 2164195328, with alpha in the top byte.
    note("pageBackgroundColor " + (c ? std::to_string(c->packed()) : "none"));
  }
  void setPageColor(std::optional<std::string> c) override { note("pageColor " + text(c)); }
  void setContentsBackgroundColor(std::optional<modules::Color> c) override {
    note("contentsBackgroundColor " + (c ? std::to_string(c->packed()) : "none"));
  }
  void setShownURL(std::optional<std::string> url) override { note("shownURL " + text(url)); }
  void setAutoPictureInPicture(bool b) override { note("autoPictureInPicture " + flag(b)); }
  void setPageMenuItems(std::vector<MenuItem> items) override { note("pageMenuItems " + std::to_string(items.size())); }
  void setFrozen(bool b) override { note("frozen " + flag(b)); }
  // Always empty, so the `mediaCaptureSourceId` function answers null.
  std::optional<std::string> mediaCaptureSourceId() override { return std::nullopt; }
  // Starts are written to both records: `log` lets a test check that start comes after the props,
  // and `lifecycle` outlives the page.
  void startPage() override {
    note("start");
    lifecycle.push_back("start");
  }
  // Writes only to `lifecycle`, because the close is checked after the page and its `log` have
  // been destroyed.
  void closePage() override { lifecycle.push_back("close"); }
  void loadURL(const std::string& url, bool user) override { note("loadURL " + url + " " + flag(user)); }
  void goBack() override { note("goBack"); }
  void goForward() override { note("goForward"); }
  void goToHistoryOffset(int64_t offset) override { note("go " + std::to_string(offset)); }
  void reload() override { note("reload"); }
  void reloadIgnoringCache() override { note("reloadIgnoringCache"); }
  void stopLoading() override { note("stopLoading"); }
  void focusPage() override { note("focusPage"); }
  // Answers true without logging, so the `focusIfUnfocused` case expects "true" and an empty log.
  bool focusPageIfUnfocused() override { return true; }
  void setMuted(bool b) override { note("muted " + flag(b)); }
  void zoomStep(int64_t step) override { note("zoomStep " + std::to_string(step)); }
  void find(const std::string& t, bool forward, bool next) override {
    note("find " + t + " " + flag(forward) + " " + flag(next));
  }
  void stopFinding(bool keep) override { note("stopFinding " + flag(keep)); }
  void print() override { note("print"); }
  void runPageCommand(const std::string& c) override { note("command " + c); }
  void showDevTools(const std::optional<std::string>& panel) override { note("devTools " + text(panel)); }
  void executeJavaScript(const std::string& s) override { note("execute " + s); }
  // Completes at once with no value, which the function turns into null.
  void evaluate(const std::string&, std::function<void(std::optional<std::string>)> done) override { done({}); }
  // A single entry, so the case can compare the JSON `[{"url":"u"}]` exactly.
  void navigationEntries(std::function<void(Value::Array)> done) override { done({Value::Object{{"url", "u"}}}); }
  void capturePicture(double, std::function<void(std::optional<Value::Object>)> done) override { done({}); }
  void downloadFavicon(const std::string&, std::function<void(std::optional<Value::Object>)> done) override {
    done(Value::Object{{"png", "x"}});
  }
  void downloadImage(const std::string& url, int64_t max, std::function<void(std::optional<Value::Object>)> done) override {
    note("downloadImage " + url + " " + std::to_string(max));
    done({});
  }
  void mediaCommand(const std::string& action, double seconds) override {
    note("media " + action + " " + std::to_string(seconds));
  }
  void requestPictureInPicture(double at, int64_t control, std::function<void(bool)> done) override {
    note("pip " + std::to_string(at) + " " + std::to_string(control));
    done(false);
  }
  bool takeControlPress(double at, int64_t control) override {
    note("press " + std::to_string(at) + " " + std::to_string(control));
    return true;
  }
  void exitPictureInPicture() override { note("exitPip"); }
  // A fixed token; as a double it comes out of the function as "4.0".
  double armElementPick() override { return 4; }
  bool takeElementPick(double) override { return false; }
  void securityInfo(std::function<void(Value::Object)> done) override { done(Value::Object{{"level", "local"}}); }
  void pageCookies(const std::vector<std::string>&, std::function<void(std::optional<Value::Array>)> done) override {
    done({});
  }
  void siteData(const Value::Object&, std::function<void(std::optional<Value::Object>)> done) override { done({}); }
  void openBlockedPopup(const std::string& url, bool always) override { note("popup " + url + " " + flag(always)); }
  void clearSiteData(std::function<void(std::optional<Value>, std::optional<std::string>)> done) override {
    // Returning here keeps the success completion from also running, so the completion is called
    // only once.
    if (clearError) return done(std::nullopt, clearError);
    done(Value(Value::Object{{"cookies", true}}), std::nullopt);
  }
  void resolvePasswordPrompt(const std::string& a, const std::optional<std::string>& u,
                             const std::optional<std::string>& p) override {
    note("password " + a + " " + text(u) + " " + (p ? "given" : "none"));
  }
  void resolveAutofillPrompt(int64_t id, const std::string& action) override {
    note("autofill " + std::to_string(id) + " " + action);
  }
  bool answerAutofillPrompt(int64_t, const std::string&) override { return false; }
  std::optional<std::string> executeExtensionAction(const std::string&) override { return "ran"; }
  void resolveDisplayMedia(const std::string& id, const std::optional<std::string>& source, bool audio) override {
    note("displayMedia " + id + " " + text(source) + " " + flag(audio));
  }
  void notificationAction(const std::string& id, const std::string& action) override {
    note("notification " + id + " " + action);
  }
  void resolveUnresponsive(bool terminate) override { note("unresponsive " + flag(terminate)); }
  // Gives a different answer for each value of `unload`, so the cases show that `discard` defaults
  // `unload` to false.
  std::string discard(bool unload) override { return unload ? "unsupported" : "discarded"; }
  std::vector<double> sleepIfHidden(double) override { return sleepNumbers; }
};

// Set by `makePage` while the host is being built; the host owns the page, so this pointer is
// valid only while that host lives.
RecordingPage* lastPage = nullptr;

class TestTabHost : public pages::PageTabHost {
 public:
  // Records the new page before handing ownership to the host, since the test cannot reach the
  // page through the host's constructor.
  static std::shared_ptr<pages::PageTab> makePage() {
    auto page = std::make_shared<RecordingPage>();
    lastPage = page.get();
    return page;
  }
  // The dispatcher is built after the base class, but the base constructor sends no events, so
  // nothing reaches it early.
  explicit TestTabHost(std::shared_ptr<modules::AppContext> context)
      : pages::PageTabHost(std::move(context), makePage()), onPageEvent_(this, "onPageEvent") {}

 protected:
  // The dispatcher `PageTabHost::send` uses; events come out of the runtime as "onPageEvent" for
  // this view's tag.
  const modules::EventDispatcher& pageEventDispatcher() const override { return onPageEvent_; }

 private:
  modules::EventDispatcher onPageEvent_;
};

class TabViewModule : public modules::Module {
 public:
  // Registers `TestTabHost` under "VeltoTestTabs" and gives it the shared page-view props and
  // functions, so the tests exercise the same definition the engines use.
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoTestTabs");
    d.view<TestTabHost>([](modules::ViewBuilder<TestTabHost>& v) { pages::PageViewDefinition::of(v); });
    return d;
  }
};

// Captures how a view function's promise settled, so a test can read the answer once the loop is
// idle.
struct Outcome {
  std::optional<modules::Promise::Settlement> settlement;
  modules::Promise promise() {
    return modules::Promise([this](modules::Promise::Settlement s) { settlement = std::move(s); });
  }
  // Gives "unsettled" if nothing settled, the code and message for a rejection, or the resolved
  // value as JSON.
  std::string said() const {
    if (!settlement) return "unsettled";
    if (!settlement->resolved) return settlement->code + " " + settlement->message;
    return velto::JSONText(settlement->value);
  }
};

class PageTabHostTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    lifecycle.clear();
    // Each emitted event is recorded as "tag event json" so tests can compare whole strings.
    runtime.setViewEventSink([this](int64_t tag, const std::string& event, const Value& body) {
      events.push_back(std::to_string(tag) + " " + event + " " + velto::JSONText(body));
    });
    runtime.start();
    // Every later call and props update addresses this tag 3.
    ASSERT_TRUE(runtime.createView("VeltoTestTabs", 3));
    host = std::dynamic_pointer_cast<TestTabHost>(runtime.view(3));
    ASSERT_TRUE(host);
    // `makePage` ran while `createView` built the host, so `lastPage` now points at this host's
    // page.
    page = lastPage;
  }

  // Running the loop until idle lets completions posted to the loop settle before the outcome is
  // read.
  std::string call(const std::string& function, Value::Array args) {
    Outcome outcome;
    runtime.callViewFunction(3, function, args, outcome.promise());
    loop().runUntilIdle();
    return outcome.said();
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<TabViewModule>("TabViewModule")}};
  std::shared_ptr<TestTabHost> host;
  RecordingPage* page = nullptr;
  std::vector<std::string> events;
};

TEST_F(PageTabHostTest, ThePageStartsOnceAfterTheFirstPropsUpdateAndClosesWithItsHost) {
  // The host has not had props yet, so the frame observer must not place the page.
  host->setFrame(appkit::NSRect::make(0, 0, 300, 200));
  EXPECT_TRUE(host->subviews().empty());  // a resize before the first props doesn't add it
  EXPECT_TRUE(page->log.empty());

  // Props sent as null take their defaults: visible and selected true, warm false, an empty
  // profile and no menu items, as the expected log shows.
  runtime.updateProps(3, {{"url", "https://a.test"}, {"visible", nullptr}, {"selected", nullptr},
                          {"profile", nullptr}, {"warm", nullptr}, {"pageMenuItems", nullptr},
                          {"pageBackgroundColor", "#ff000080"}});
  // Unordered, because the order in which props are applied isn't fixed; only "start" must come
  // last.
  EXPECT_THAT(page->log, ::testing::UnorderedElementsAre("initialURL https://a.test", "visible true", "selected true",
                                                         "profile ''", "warm false", "pageMenuItems 0",
                                                         "pageBackgroundColor 2164195328", "start"));
  EXPECT_EQ(page->log.back(), "start");
  ASSERT_EQ(host->subviews().size(), 1u);
  EXPECT_EQ(host->subviews()[0], page->pageView);
  EXPECT_EQ(page->pageView->frame(), appkit::NSRect::make(0, 0, 300, 200));

  page->log.clear();
  // Only the changed prop reaches the page, and the page does not start again.
  runtime.updateProps(3, {{"standalone", true}});
  EXPECT_EQ(page->log, std::vector<std::string>{"standalone true"});
  host->setFrame(appkit::NSRect::make(10, 10, 640, 480));
  // The host's frame is (10,10,640,480), but its bounds start at the origin, so the page gets
  // (0,0,640,480).
  EXPECT_EQ(page->pageView->frame(), appkit::NSRect::make(0, 0, 640, 480));

  // Dropping the test's references makes the runtime the last owner, so `destroyView` runs the
  // host destructor and `closePage`.
  host.reset();
  page = nullptr;
  runtime.destroyView(3);
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"start", "close"}));
}

// `closePage` runs even though `startPage` never did, so a page must handle close without start.
TEST_F(PageTabHostTest, AHostDestroyedBeforeAnyPropsClosesAPageItNeverStarted) {
  host.reset();
  page = nullptr;
  runtime.destroyView(3);
  EXPECT_EQ(lifecycle, std::vector<std::string>{"close"});
}

TEST_F(PageTabHostTest, OnlyEventsTheUIAskedForGoUpAndNothingIsHeldBack) {
  // Dropped, because no event names have been requested yet.
  host->send("loaded", Value::Object{{"n", 1}});
  runtime.updateProps(3, {{"pageEvents", Value::Array{"loaded", "title"}}});
  host->send("loaded", Value::Object{{"n", 2}});
  host->send("other", Value::Object{});
  // Null clears the requested names, so the later "title" is dropped too; the earlier dropped
  // "loaded" is never replayed.
  runtime.updateProps(3, {{"pageEvents", nullptr}});
  host->send("title", Value::Object{{"n", 3}});
  EXPECT_EQ(events, std::vector<std::string>{"3 onPageEvent {\"name\":\"loaded\",\"data\":{\"n\":2}}"});
}

// Each case lists the function, its arguments, the expected answer as JSON and the single log line
// it should leave. Missing arguments show the defaults: `userInitiated` false, seconds and control
// 0, `always` false, no panel or username.
TEST_F(PageTabHostTest, FunctionsCallTheirRequirementWithTheirDefaults) {
  struct Case {
    const char* function;
    Value::Array args;
    const char* answer;
    const char* logged;  // the requirement's record, or "" when it records none
  } cases[] = {
      {"loadUrl", {"https://a.test"}, "null", "loadURL https://a.test false"},
      {"loadUrl", {"https://a.test", true}, "null", "loadURL https://a.test true"},
      {"goToOffset", {-2}, "null", "go -2"},
      {"zoomStep", {1}, "null", "zoomStep 1"},
      {"find", {"word", true, false}, "null", "find word true false"},
      {"showDevTools", {}, "null", "devTools none"},
      {"showDevTools", {"console"}, "null", "devTools console"},
      {"mediaCommand", {"play"}, "null", "media play 0.000000"},
      {"requestPictureInPicture", {}, "false", "pip 0.000000 0"},
      {"takeControlPress", {}, "true", "press 0.000000 0"},
      {"downloadImage", {"https://a.test/i.png", 64}, "null", "downloadImage https://a.test/i.png 64"},
      {"openBlockedPopup", {"https://p.test"}, "null", "popup https://p.test false"},
      {"resolvePasswordPrompt", {"save"}, "null", "password save none none"},
      {"resolveDisplayMedia", {"r1", nullptr, true}, "null", "displayMedia r1 none true"},
      {"setFrozen", {true}, "null", "frozen true"},
      {"focusIfUnfocused", {}, "true", ""},
      {"evaluate", {"1+1"}, "null", ""},
      {"navigationEntries", {}, "[{\"url\":\"u\"}]", ""},
      {"capturePicture", {2}, "null", ""},
      {"downloadFavicon", {"https://a.test/f.ico"}, "{\"png\":\"x\"}", ""},
      {"armElementPick", {}, "4.0", ""},
      {"getSecurityInfo", {}, "{\"level\":\"local\"}", ""},
      {"pageCookies", {Value(Value::Array{"https://a.test"})}, "[]", ""},
      {"siteData", {Value::Object{{"op", "read"}}}, "null", ""},
      {"clearSiteData", {}, "{\"cookies\":true}", ""},
      {"executeExtensionAction", {"ext"}, "\"ran\"", ""},
      {"mediaCaptureSourceId", {}, "null", ""},
      {"discard", {}, "\"discarded\"", ""},
      {"discard", {true}, "\"unsupported\"", ""},
      {"sleepIfHidden", {10}, "[1,-2,0]", ""},
  };
  for (const auto& c : cases) {
    page->log.clear();
    EXPECT_EQ(call(c.function, c.args), c.answer) << c.function;
    // An empty `logged` string marks requirements that answer without logging, so their log must
    // stay empty.
    if (*c.logged) EXPECT_EQ(page->log, std::vector<std::string>{c.logged}) << c.function;
    else EXPECT_TRUE(page->log.empty()) << c.function;
  }

  // From here on, `clearSiteData` completes with this error and no value.
  page->clearError = "the site's data is locked";
  EXPECT_EQ(call("clearSiteData", {}), "ERR_ENGINE the site's data is locked");
  // A required argument of the wrong type is refused before the page hears of it.
  page->log.clear();
  // A string where `setMuted` needs a bool is rejected, and the empty log shows the page was never
  // called.
  EXPECT_THAT(call("setMuted", {"yes"}), ::testing::StartsWith("ERR_INVALID_ARGUMENT"));
  EXPECT_TRUE(page->log.empty());
}

}  // namespace
