// The link peek of the engine page view: real clicks in a window, the page's "peek" messages as
// the page script sends them, what the view opens, tells its frames and traces, and a peeked link
// carried through the peek stage on the virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "host/launch_config.h"
#include "host/launch_config_testing.h"
#include "host/page_view/engine_page_test.h"
#include "host/peek/link_peek.h"
#include "host/peek/peek_mesh.h"
#include "host/peek/peek_stage_host.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"
#include "shell/peek/peek_stage.h"

namespace {

using velto::Value;
using namespace std::chrono_literals;
namespace Flags = appkit::NSEventModifierFlags;
namespace fs = std::filesystem;

// Puts the engine page view into a 400×300 titled window that is made key, so synthesized clicks
// and the process-wide mouse monitor see it. Each test starts and ends with the peek settings and
// click records reset.
class LinkPeekTest : public EnginePageTest {
 protected:
  // ResetLinkPeek runs before the monitor is installed, so no mouse-up or setting from an earlier
  // test can satisfy this one. The trailing idle, log_->take() and replies() drain whatever the
  // setup produced, so each test's expectations start from empty logs.
  void SetUp() override {
    EnginePageTest::SetUp();
    velto_web_view::testing::ResetLinkPeek();
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), appkit::NSWindowStyleMask::titled);
    window->contentView()->addSubview(view_);
    window->makeKeyAndOrderFront(nullptr);
    velto_web_view::InstallPeekMonitor();
    idle();
    log_->take();
    replies();
  }
  // Resetting before the window closes keeps a stale mouse-up over a destroyed window from
  // reaching the next test.
  void TearDown() override {
    velto_web_view::testing::ResetLinkPeek();
    window->close();
    window.reset();
    EnginePageTest::TearDown();
  }
  // The idle lets the monitor record the mouse-up, with its flags and point, before the caller
  // posts a message that must match it.
  void clickPage(uint64_t modifiers, appkit::NSPoint at = {100, 100}) {
    appkit::testing::click(window, at, modifiers);
    idle();
  }
  // The page script reports a modifier click on a link.
  void peekMessage(const std::string& key, const std::string& url = "https://b.test/next", bool main = true,
                   const std::string& extra = "") {
    // The JSON is built by concatenation: url and key go in unescaped, and extra is spliced inside
    // the object, so it must start with a comma. A subframe message comes from "f2"; a main-frame
    // message has an empty frame name.
    post("peek", R"({"url":")" + url + R"(","key":")" + key + R"(","x":40,"y":20)" + extra + "}", main ? "" : "f2", main);
    idle();
  }
  // Owned by the fixture and closed in TearDown.
  appkit::WindowRef window;
};

// A peek needs a recorded real click whose flags match the message key, and each mouse-up can be
// used by only one peek.
TEST_F(LinkPeekTest, AnOptionClickPeeksOnceAndAScriptMadeClickOpensNothing) {
  VeltoWebView::setPeekModifier("alt");
  replies();
  // With no mouse-up recorded yet, the message opens nothing.
  peekMessage("alt");
  EXPECT_EQ(log_->take(), Lines{}) << "no click yet";

  clickPage(Flags::option);
  peekMessage("alt");
  // x and y are device pixels of the page, at the window's backing scale 2 here.
  EXPECT_EQ(log_->take(), Lines{R"(openWindow {"url":"https://b.test/next","disposition":"peek","userGesture":true,)"
                                R"("site":false,"point":{"x":20.0,"y":10.0}})"});
  // The first peek used up that mouse-up, so a repeated message is ignored without telling the
  // frame anything.
  peekMessage("alt");
  EXPECT_EQ(log_->take(), Lines{}) << "the same mouse-up opens nothing twice";
  EXPECT_EQ(replies(), Lines{});

  // This is a fresh mouse-up, but it has no Option flag, so a message with key "alt" does not
  // match it.
  clickPage(0);
  peekMessage("alt");
  EXPECT_EQ(log_->take(), Lines{}) << "a click without the key: the page's key alone must match";
}

TEST_F(LinkPeekTest, RefusedPeeksFallBackOnlyForTheirOwnUnusedClick) {
  struct Case {
    const char* why;
    const char* modifier;
    uint64_t clickFlags;
    std::chrono::seconds before;
    std::string key, url;
    bool main;
    Lines events, frames;
  } cases[] = {
      {"a shift-click past 10 s opens a new window", "shift", Flags::shift, 11s, "shift", "https://b.test/", true,
       {R"(openWindow {"url":"https://b.test/","disposition":"window","userGesture":true})"}, {}},
      {"an option-click on the page's own origin is the page's download", "alt", Flags::option, 11s, "alt",
       "https://a.test/file", true, {},
       {R"(f2 peekRefused {"url":"https://a.test/file","reason":"the last mouse-up is too old","download":true})"}},
      {"an option-click elsewhere opens a background tab", "alt", Flags::option, 11s, "alt", "https://c.test/", true,
       {R"(openWindow {"url":"https://c.test/","disposition":"background","userGesture":true})"}, {}},
      {"past a minute nothing opens", "shift", Flags::shift, 61s, "shift", "https://b.test/", true, {}, {}},
      {"another scheme never opens", "shift", Flags::shift, 0s, "shift", "ftp://b.test/", true, {}, {}},
      {"a split key splits", "shift", Flags::option | Flags::shift, 0s, "altShift", "https://b.test/", true,
       {R"(openWindow {"url":"https://b.test/","disposition":"split","userGesture":true})"}, {}},
  };
  // Every case resets first, so one case's mouse-up or modifier cannot satisfy the next.
  for (const Case& c : cases) {
    velto_web_view::testing::ResetLinkPeek();
    VeltoWebView::setPeekModifier(c.modifier);
    replies();
    clickPage(c.clickFlags);
    foundation::RunLoop::main().advance(c.before);
    post("peek", R"({"url":")" + c.url + R"(","key":")" + c.key + R"(","origin":"HTTPS://A.TEST"})", "f2", c.main);
    idle();
    EXPECT_EQ(log_->take(), c.events) << c.why;
    EXPECT_EQ(replies(), c.frames) << c.why;
  }
  // A subframe asks with key "site" from a view whose transfer key is allowed other-site tabs. It
  // is refused with "follow":true, so the frame follows the link itself.
  velto_web_view::testing::ResetLinkPeek();
  VeltoWebView::setPeekOtherSiteTabs({"T1"});
  view_->setTransferKey("T1");
  replies();
  post("peek", R"({"url":"https://z.test/","key":"site"})", "f2", false);
  idle();
  EXPECT_EQ(replies(), Lines{R"(f2 peekRefused {"url":"https://z.test/","reason":"only the page itself peeks links to )"
                             R"(other sites","follow":true})"});
}

TEST_F(LinkPeekTest, SettingsAreStoredInTheirKnownFormsAndPushedToThePagesFrames) {
  // The "hello" from frame "sub" registers it as a script frame, so later config pushes reach it
  // as well as the main frame.
  post("hello", R"({"url":"https://a.test/page"})", "sub", false);
  idle();
  replies();
  EXPECT_EQ(VeltoWebView::peekModifierInUse(), "shift");
  // "meta" is not one of the accepted forms, so the modifier in use becomes "off" and the change
  // is pushed to the frames.
  VeltoWebView::setPeekModifier("meta");
  EXPECT_EQ(VeltoWebView::peekModifierInUse(), "off");
  Lines told = replies();
  ASSERT_EQ(told.size(), 2u) << "the main frame, then each script frame";
  EXPECT_EQ(told[0], R"(page peekConfig {"modifier":"off","split":"altShift","trace":false,"otherSites":false})");
  EXPECT_EQ(told[1].rfind("sub peekConfig ", 0), 0u);
  // Setting the value already in use pushes nothing.
  VeltoWebView::setPeekModifier("off");
  EXPECT_EQ(replies(), Lines{}) << "an unchanged value pushes nothing";

  // Worked through for the first row: peek "alt" and split "alt" collide, so the split in use
  // falls back to "altShift". Then "alt" peeks, "altShift" splits and "shift" maps to nothing. In
  // the rows shown, "altShift" always splits and "site" never maps to an action.
  struct Case {
    const char* peek;
    const char* split;
    const char* splitInUse;
    const char* alt;
    const char* altShift;
    const char* shift;
  } cases[] = {
      {"alt", "alt", "altShift", "peek", "split", ""},
      {"shift", "alt", "alt", "split", "split", "peek"},
      {"shift", "altShift", "altShift", "", "split", "peek"},
  };
  for (const Case& c : cases) {
    VeltoWebView::setPeekModifier(c.peek);
    VeltoWebView::setSplitLinkModifier(c.split);
    EXPECT_EQ(VeltoWebView::splitLinkModifierInUse(), c.splitInUse) << c.peek << " " << c.split;
    EXPECT_EQ(velto_web_view::LinkKeyAction("alt"), c.alt) << c.peek << " " << c.split;
    EXPECT_EQ(velto_web_view::LinkKeyAction("altShift"), c.altShift);
    EXPECT_EQ(velto_web_view::LinkKeyAction("shift"), c.shift);
    EXPECT_EQ(velto_web_view::LinkKeyAction("site"), "");
  }
  // The names come out in the fixed order control, option, shift, command.
  EXPECT_EQ(velto_web_view::PeekKeyNames(Flags::command | Flags::shift | Flags::control | Flags::option),
            "\u2303\u2325\u21E7\u2318");
}

// The three helpers use different windows measured from the last mouse-up: 3 s for the one-time
// Shift-click, 5 s for user activation and 10 s for the click point. Trace: the second click, plus
// 4 s, is too old for Shift. 2 s more makes 6 s, past activation. 5 s more makes 11 s, past the
// point.
TEST_F(LinkPeekTest, ClicksGiveTheOpenedTabsTheirPointAndOneShiftClick) {
  EXPECT_FALSE(velto_web_view::MayHoldUserActivation(window));
  clickPage(Flags::shift, {50, 60});
  EXPECT_TRUE(velto_web_view::MayHoldUserActivation(window));
  auto point = velto_web_view::RecentClickPoint(*view_);
  ASSERT_TRUE(point);
  // Only x is checked. In this fixture the view sits directly in the window's content view.
  EXPECT_EQ(point->x, 50);
  EXPECT_TRUE(velto_web_view::TakeShiftClick(*view_));
  EXPECT_FALSE(velto_web_view::TakeShiftClick(*view_)) << "once";
  clickPage(Flags::shift);
  foundation::RunLoop::main().advance(4s);
  EXPECT_FALSE(velto_web_view::TakeShiftClick(*view_)) << "too old";
  foundation::RunLoop::main().advance(2s);
  EXPECT_FALSE(velto_web_view::MayHoldUserActivation(window));
  foundation::RunLoop::main().advance(5s);
  EXPECT_FALSE(velto_web_view::RecentClickPoint(*view_));
}

// showsPaintedFrame turns true only once the engine presents a frame. Without a leave handler,
// askBeforeLeaving answers true synchronously. With one, the callback waits for the prompt and
// passes on its answer.
TEST_F(LinkPeekTest, ThePeekStagesQuestionsAreThePagesOwn) {
  EXPECT_FALSE(view_->showsPaintedFrame());
  engine::testing::presentFrame(tab_);
  EXPECT_TRUE(view_->showsPaintedFrame());
  EXPECT_FALSE(view_->asksBeforeLeaving());
  bool answered = false;
  view_->askBeforeLeaving([&](bool leave) { answered = leave; });
  EXPECT_TRUE(answered) << "no leave handler: leave at once";
  engine::testing::setAsksBeforeLeaving(tab_, true);
  EXPECT_TRUE(view_->asksBeforeLeaving());
  std::optional<bool> answer;
  view_->askBeforeLeaving([&](bool leave) { answer = leave; });
  EXPECT_FALSE(answer);
  EXPECT_TRUE(engine::testing::answerLeavePrompt(tab_, false));
  EXPECT_EQ(answer, false);
}

// A background test instance traces every decision into peek.log, which never grows past 2 MiB
// and is never written through a link.
class TracedLinkPeekTest : public LinkPeekTest {
 protected:
  // mkdtemp rewrites the pattern in place. The environment is set and the launch config reloaded
  // before the base SetUp, whose ResetLinkPeek makes the peek code read the background and
  // data-folder settings afresh.
  void SetUp() override {
    char pattern[] = "/tmp/velto-peek-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
    ::setenv("VELTO_DATA_DIR", folder.c_str(), 1);
    ::setenv("VELTO_BACKGROUND", "1", 1);
    velto_host::testing::reloadLaunchConfig();
    LinkPeekTest::SetUp();
  }
  // The environment is unset and the config reloaded, so later tests do not run as a background
  // test instance. The folder is removed last.
  void TearDown() override {
    LinkPeekTest::TearDown();
    ::unsetenv("VELTO_DATA_DIR");
    ::unsetenv("VELTO_BACKGROUND");
    velto_host::testing::reloadLaunchConfig();
    fs::remove_all(folder);
  }
  // This returns an empty string when peek.log does not exist.
  std::string peekLog() {
    std::ifstream in(folder / "peek.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path folder;
};

// In a background test instance a peek opens without any click. Each decision appends a JSON
// record with the url, frame, chosen key, refusal (null here) and the test-instance flag.
TEST_F(TracedLinkPeekTest, DecisionsAreTracedAndALenientPeekNeedsNoClick) {
  ASSERT_TRUE(velto_web_view::PeekTracing());
  peekMessage("shift");
  EXPECT_EQ(log_->take().size(), 1u) << "a test instance peeks without a click";
  std::string log = peekLog();
  EXPECT_NE(log.find(R"({"event":"peek","url":"https://b.test/next","main":true,"chosen":"shift")"), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("refused":null)"), std::string::npos);
  EXPECT_NE(log.find(R"("testInstance":true})"), std::string::npos);

  // The file is grown to exactly 2 MiB. Another decision must not append, even though the peek
  // itself still opens.
  fs::resize_file(folder / "peek.log", 2 * 1024 * 1024);
  peekMessage("shift");
  EXPECT_EQ(fs::file_size(folder / "peek.log"), 2u * 1024 * 1024) << "a full log takes no more lines";

  // The link points at a file that does not exist. Writing through it would create "elsewhere", so
  // the check is that no such file appears.
  fs::remove(folder / "peek.log");
  fs::create_symlink(folder / "elsewhere", folder / "peek.log");
  peekMessage("shift");
  EXPECT_FALSE(fs::exists(folder / "elsewhere")) << "never written through a link";
}

// The posted mouse-up must name the transfer key of an existing view ("nobody" matches none). It
// is then taken as a real Shift-click.
TEST_F(TracedLinkPeekTest, ThePostedMouseUpIsARealClickForTheStrictGate) {
  EXPECT_FALSE(VeltoWebView::devPostPeekMouseUp("\u21E7", "nobody"));
  view_->setTransferKey("T9");
  EXPECT_TRUE(VeltoWebView::devPostPeekMouseUp("\u21E7", "T9"));
  idle();
  EXPECT_TRUE(velto_web_view::TakeShiftClick(*view_));
}

// Without the background environment the same call refuses and records nothing.
TEST_F(LinkPeekTest, TheTestHookPostsNothingOutsideBackgroundTestInstances) {
  view_->setTransferKey("T9");
  EXPECT_FALSE(VeltoWebView::devPostPeekMouseUp("\u21E7", "T9"));
  idle();
  EXPECT_FALSE(velto_web_view::TakeShiftClick(*view_));
}

// The whole way: an option-click on a link in the page view opens the peek card, which grows out
// of the link, follows a pinch and closes; a second click's peek is pinched open into a tab.
class LinkPeekStageTest : public LinkPeekTest {
 protected:
  // This installs the stage host and starts a UI runtime with only the peek stage module. The
  // event sink keeps every stage event except onPeekState. A root view replaces the window's
  // content and takes the page view at full size, so stage and page share coordinates.
  void SetUp() override {
    LinkPeekTest::SetUp();
    velto_link_peek::InstallPeekStageHost();
    peek::testing::rereadTestSettings();
    runtime = std::make_unique<modules::UIRuntime>(
        std::vector<modules::ModuleClass>{modules::ModuleClass::of<peek::PeekStageModule>("PeekStageModule")});
    runtime->setViewEventSink([this](int64_t, const std::string& event, const Value& body) {
      if (event != "onPeekState") stageEvents.push_back(event + " " + velto::JSONText(body));
    });
    runtime->start();
    // The UI's root holds the page and, over it, the stage.
    root = modules::RootView::make("main", {{"windowId", "w1"}}, appkit::NSRect::make(0, 0, 400, 300));
    rootTag = runtime->uiManager().registerRootView(root);
    window->setContentView(root);
    root->addSubview(view_);
    view_->setFrame(appkit::NSRect::make(0, 0, 400, 300));
  }
  // The peeked view and its tab are released before the stage and the runtime that created the
  // stage. Installing an empty host undoes InstallPeekStageHost.
  void TearDown() override {
    peeked.reset();
    peekedTab.reset();
    stage.reset();
    runtime.reset();
    peek::PeekHost::install({});
    LinkPeekTest::TearDown();
  }
  // What the UI does with an "openWindow" peek: mounts a stage over the window with the page in
  // its card, the card around the clicked point, and begins.
  void showPeek(int64_t generation, const Value& opened) {
    // The stage is mounted only on the first call: tag 2 is the stage, and 3, 4 and 5 are its
    // children, with the peeked page placed in 5. The source box is 40×16, centred on the clicked
    // point; for example (20,10) gives x 0, y 2. begin must resolve true for the given generation.
    auto& ui = runtime->uiManager();
    if (!stage) {
      ASSERT_TRUE(ui.createView(2, "VeltoPeekStage", rootTag, {}));
      for (int64_t tag : {3, 4, 5}) ASSERT_TRUE(ui.createView(tag, modules::UIManager::kViewName, rootTag, {}));
      ui.setChildren(2, {3, 4, 5});
      ui.setChildren(rootTag, {2});
      ui.performMounting();
      stage = std::dynamic_pointer_cast<peek::PeekStage>(runtime->view(2));
      ASSERT_TRUE(stage);
      stage->setFrame(appkit::NSRect::make(0, 0, 400, 300));
    }
    // The peeked link's own page view, in the card.
    peekedTab = window_->openTab(opened["url"].asString(), profile_, false);
    peeked = VeltoWebView::make(appkit::NSRect::make(0, 0, 400, 300));
    peeked->attachTab(peekedTab);
    ui.viewForReactTag(5)->addSubview(peeked);
    double x = opened["point"]["x"].asDouble(), y = opened["point"]["y"].asDouble();
    auto box = [](double x, double y, double w, double h) {
      return Value::object({{"x", x}, {"y", y}, {"width", w}, {"height", h}});
    };
    runtime->updateProps(2, {{"geometry", Value::object({{"width", 400.0}, {"height", 300.0},
                                                         {"page", box(0, 0, 400, 300)},
                                                         {"rest", box(60, 50, 280, 210)},
                                                         {"card", box(50, 30, 300, 240)},
                                                         {"source", box(x - 20, y - 8, 40, 16)}})}});
    bool begun = false;
    runtime->callViewFunction(2, "begin", {generation, true}, modules::Promise([&](modules::Promise::Settlement s) {
                                begun = s.resolved && s.value.asBool();
                              }));
    idle();
    ASSERT_TRUE(begun);
  }
  void pinch(appkit::NSPoint at, double magnification, appkit::NSEventPhase phase) {
    appkit::testing::magnify(window, at, magnification, phase);
    idle();
  }
  // This returns a null Value unless exactly one "openWindow " line was logged. The substr(11)
  // skips that 11-character prefix.
  Value openedPeek() {
    idle();
    Lines opened = log_->take();
    if (opened.size() != 1 || opened[0].rfind("openWindow ", 0) != 0) return Value();
    return *velto::parseJSON(opened[0].substr(11));
  }

  std::unique_ptr<modules::UIRuntime> runtime;
  std::shared_ptr<modules::RootView> root;
  int64_t rootTag = 0;
  std::shared_ptr<peek::PeekStage> stage;
  std::shared_ptr<VeltoWebView> peeked;
  engine::TabRef peekedTab;
  // These are the stage's events in order, as "name json" lines.
  Lines stageEvents;
};

// Generation 1 is pinched and closed, and generation 2 is pinched outward and promoted. The events
// at the end must show exactly that sequence.
TEST_F(LinkPeekStageTest, AnOptionClickedLinkGrowsIntoACardFollowsAPinchClosesAndTheNextBecomesATab) {
  VeltoWebView::setPeekModifier("alt");
  clickPage(Flags::option, {120, 90});
  post("peek", R"({"url":"https://b.test/one","key":"alt"})", "", true);
  idle();
  Value opened = openedPeek();
  ASSERT_EQ(opened["disposition"].asString(), "peek");
  showPeek(1, opened);
  using Phase = peek::PeekMotion::Phase;
  // The stage waits until the peeked page has painted before the card starts growing.
  EXPECT_EQ(stage->motion.phase, Phase::waiting);
  engine::testing::presentFrame(peekedTab);  // the peeked page paints: the card grows out of the link
  foundation::RunLoop::main().advance(20ms);
  EXPECT_EQ(stage->motion.phase, Phase::entering);
  EXPECT_LT(stage->lastFrame.card.s, 0.5) << "still small, near the link";
  EXPECT_EQ(stage->lastFrame.scrimAlpha < 1, true);
  foundation::RunLoop::main().advance(1500ms);
  EXPECT_EQ(stage->motion.phase, Phase::open);
  // The open card shows the page at the "rest" box given in showPeek.
  EXPECT_EQ(stage->lastFrame.shownPage, appkit::NSRect::make(60, 50, 280, 210)) << "resting in the card";

  // A pinch over the card: the card follows it, then settles back when it ends short of a tab.
  appkit::NSPoint overCard = stage->convertPointToView({200, 150}, nullptr);
  pinch(overCard, 0, appkit::NSEventPhase::began);
  pinch(overCard, 0.15, appkit::NSEventPhase::changed);
  EXPECT_EQ(stage->motion.phase, Phase::gesture);
  EXPECT_GT(stage->lastFrame.shownPage.size.width, 280) << "the page grows with the fingers";
  // A pinch ending at 0.15 falls short of promotion, so after 1 s the card is open again and the
  // outcome is "stay".
  pinch(overCard, 0, appkit::NSEventPhase::ended);
  foundation::RunLoop::main().advance(1s);
  EXPECT_EQ(stage->motion.phase, Phase::open);

  bool closed = false;
  // close carries generation 1, the peek begun first. Once it resolves, the motion runs to
  // finished.
  runtime->callViewFunction(2, "close", {int64_t(1)}, modules::Promise([&](modules::Promise::Settlement s) {
                              closed = s.resolved && s.value.asBool();
                            }));
  idle();
  EXPECT_TRUE(closed);
  foundation::RunLoop::main().advance(1s);
  EXPECT_EQ(stage->motion.phase, Phase::finished);

  // A script-made click (no new mouse-up) opens nothing.
  post("peek", R"({"url":"https://b.test/two","key":"alt"})", "", true);
  idle();
  EXPECT_EQ(log_->take(), Lines{});

  // The next real click peeks again, and a pinch outward promotes it to a tab.
  clickPage(Flags::option, {200, 120});
  post("peek", R"({"url":"https://b.test/two","key":"alt"})", "", true);
  idle();
  Value second = openedPeek();
  ASSERT_EQ(second["url"].asString(), "https://b.test/two");
  showPeek(2, second);
  foundation::RunLoop::main().advance(1500ms);
  ASSERT_EQ(stage->motion.phase, Phase::open);
  pinch(overCard, 0, appkit::NSEventPhase::began);
  // A 0.4 magnification is enough to promote: after 2 s the shown page fills the "page" box.
  pinch(overCard, 0.4, appkit::NSEventPhase::changed);
  pinch(overCard, 0, appkit::NSEventPhase::ended);
  foundation::RunLoop::main().advance(2s);
  EXPECT_EQ(stage->lastFrame.shownPage, appkit::NSRect::make(0, 0, 400, 300)) << "at the tab";
  EXPECT_EQ(stageEvents, (Lines{R"(onPeekPinch {"generation":1,"outcome":"stay"})",
                                R"(onPeekDone {"generation":1,"outcome":"closed"})",
                                R"(onPeekPinch {"generation":2,"outcome":"open"})",
                                R"(onPeekDone {"generation":2,"outcome":"promoted"})"}));
}

// In this environment the class lookup fails, so real probing reports "class". Mode 1 answers
// "test" before any probing. The layer never gets a mesh.
TEST(PeekMeshTest, WithoutTheSystemsMeshClassEveryAnswerSaysSo) {
  auto layer = std::make_shared<appkit::CALayer>();
  // Four points make the (1+1)×(1+1) grid that a 1×1 mesh needs.
  std::vector<VeltoPeekMesh::Point> grid(4, {0.5, 0.5, 0.5, 0.5});
  VeltoPeekMesh::setTestMode(0);
  EXPECT_EQ(VeltoPeekMesh::unavailableReason(), "class");
  EXPECT_TRUE(VeltoPeekMesh::inspected());
  EXPECT_EQ(VeltoPeekMesh::applyToLayer(layer, grid, 1, 1), "class");
  EXPECT_FALSE(VeltoPeekMesh::layerHasMesh(layer));
  VeltoPeekMesh::setTestMode(1);
  EXPECT_EQ(VeltoPeekMesh::unavailableReason(), "test");
  EXPECT_EQ(VeltoPeekMesh::applyToLayer(layer, grid, 1, 1), "test");
  // The test mode is process-wide, so it is put back for later tests.
  VeltoPeekMesh::setTestMode(0);
}

}  // namespace
