/*
 * Tests the window host's test actions through `devAction`, each run in a temporary folder named
 * by the process id. `becomeTestInstance` turns the test-instance check on or off by setting or
 * clearing `VELTO_DATA_DIR` and reloading the launch config, so each test must call it before
 * acting. Some actions change shared state, such as the acted transition time and occlusion gap,
 * the covers and the recorders, so `TearDown` resets the acted values. Input actions reply first,
 * and their events arrive only when the run loop idles or advances. The last test checks the pixel
 * probe on its own, without a window.
 */
#include "host/windows/window_test_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/launch_config.h"
#include "host/launch_config_testing.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/full_screen_probe.h"
#include "host/windows/window_full_screen.h"
#include "host/windows/windows_test_support.h"
#include "platform/appkit/application.h"
#include "platform/appkit/text_view.h"

namespace {

namespace fs = std::filesystem;
using velto_windows::testing::WindowsTest;

class WindowTestActionsTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing a folder.
    folder_ = fs::temp_directory_path() / ("velto-actions-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    window_ = appWindow()->coreWindow()->window();
  }
  void TearDown() override {
    // Clearing the instance first stops a test-instance config from carrying over into the next
    // test.
    becomeTestInstance(false);
    fs::remove_all(folder_);
    // These acted values are global and outlive the window, so leaving them set would change later
    // full-screen behaviour.
    velto_window::ActedTransition() = 0;
    velto_window::ActedOcclusionGap() = std::nullopt;
    WindowsTest::TearDown();
  }
  // A dev-signed instance on its own data folder is a test instance.
  void becomeTestInstance(bool on) {
    if (on)
      ::setenv("VELTO_DATA_DIR", (folder_ / "data").c_str(), 1);
    else
      ::unsetenv("VELTO_DATA_DIR");
    // Setting the variable alone is not enough: the shared launch config only sees the change
    // after this reload.
    velto_host::testing::reloadLaunchConfig();
  }
  std::optional<std::string> act(const std::string& action) { return VeltoChromeWindowHost::devAction(action, window_); }

  fs::path folder_;
  appkit::WindowRef window_;
};

TEST_F(WindowTestActionsTest, OtherInstancesAreRefusedEveryActionAndNothingIsWritten) {
  becomeTestInstance(false);
  ASSERT_FALSE(VeltoLaunchConfig::shared().testInstance());
  std::string picture = (folder_ / "frame.png").string();
  for (const std::string& action : std::vector<std::string>{"hit:10,10", "snapshotFrame:" + picture, "fakeOcclusion:hidden",
                                                           "style:0", "nope"})
    EXPECT_EQ(act(action), "test instances only") << action;
  // The refused `snapshotFrame` must not create the file, and the refused `fakeOcclusion` must
  // leave the window visible.
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_TRUE(window_->isVisible());
  // A null window gets no reply at all, not the refusal text.
  EXPECT_EQ(VeltoChromeWindowHost::devAction("hit:1,1", nullptr), std::nullopt) << "no window: nothing";
}

TEST_F(WindowTestActionsTest, ActedValuesAndReportsAnswerAsTheDriverReadsThem) {
  becomeTestInstance(true);
  ASSERT_TRUE(VeltoLaunchConfig::shared().testInstance());
  struct Case {
    std::string action;
    std::optional<std::string> reply;
  } cases[] = {
      {"fakeFullScreenMs:-5", "0"},
      {"fakeFullScreenMs:250", "250"},
      {"fakeFullScreenOcclusionMs:-1", "-1"},
      {"fakeWindowServer:shows", "ok"},
      {"postNotification:window", "postNotification:<workspace|app|window|windows>:<name>"},
      {"postNotification:desk:X", "unknown center"},
      {"postNotification:windows:VeltoProbe", "posted"},
      {"reserved:1", "reserved:<flags>:<characters>[:<keyCode>]"},
      {"reserved:0:q", ""},
      {"ns:out", "visible=0"},
      {"ns", "visible=1"},
      {"opaque:0", "opaque=0"},
      {"unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(act(c.action), c.reply) << c.action;
  // The last `fakeFullScreenMs` set 250, which is kept in seconds: 250 / 1000 = 0.25.
  EXPECT_EQ(velto_window::ActedTransition(), 0.25);
  EXPECT_FALSE(velto_window::ActedOcclusionGap());

  EXPECT_TRUE(VeltoChromeWindowHost::userSeesWindow(window_));
  // Sight needs both sources to agree: here the acted window server says hidden, and acted
  // occlusion hides it too, so both are switched back before sight returns.
  EXPECT_EQ(act("fakeWindowServer:hides"), "ok") << "the window server no longer vouches for it";
  EXPECT_EQ(act("fakeOcclusion:hidden"), "1") << "the real state stays; sight follows the acted one";
  EXPECT_FALSE(VeltoChromeWindowHost::userSeesWindow(window_));
  act("fakeOcclusion:off");
  EXPECT_TRUE(VeltoChromeWindowHost::userSeesWindow(window_));
  auto report = velto::parseJSON(*act("fullScreen")).value();
  EXPECT_EQ(report["fullScreen"], velto::Value(false));
  EXPECT_EQ(report["acted"], velto::Value(false));
  auto plain = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 100, 100), 0);
  // A window that is not the host's own gets this refusal, even in a test instance.
  EXPECT_EQ(VeltoChromeWindowHost::devAction("fullScreen", plain), "not an ZozuvIzir window");
}

TEST_F(WindowTestActionsTest, PointsAreTheUIsFromTheRootsTopLeftAndClicksComeAfterTheReply) {
  becomeTestInstance(true);
  auto root = appkit::NSView::make();
  VeltoChromeWindowHost::embedRootView(root, window_);
  double height = root->bounds().size.height;
  // The root's origin is at the bottom left, so the UI's y is flipped: "100,40" becomes (100,
  // height − 40) in root coordinates and is then converted to the window. Fields after the second
  // are ignored.
  auto p = velto_window::WindowPointOfArgument(window_, "100,40,extra");
  EXPECT_EQ(p, root->convertPointToView({100, height - 40}, nullptr));
  EXPECT_EQ(velto_window::WindowPointOfArgument(window_, "7"), (appkit::NSPoint{-1, -1}));

  // The target spans x 90–110 and y from height − 50 to height − 30, so the point (100, height −
  // 40) falls inside it.
  auto target = appkit::NSView::make(appkit::NSRect::make(90, height - 50, 20, 20));
  root->addSubview(target);
  auto hit = act("hit:100,40");
  ASSERT_TRUE(hit);
  // The hit report lists the view chain from the deepest view outward, each name followed by " <
  // ".
  EXPECT_EQ(hit->rfind(target->className() + " < " + root->className() + " < ", 0), 0u) << *hit;
  // The reply to a click also begins with the view under the point.
  auto reply = act("click:100,40,right");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->rfind(target->className(), 0), 0u) << *reply;
}

TEST_F(WindowTestActionsTest, TheFramePictureReplacesALinkAtThePathWithoutFollowingIt) {
  becomeTestInstance(true);
  fs::path outside = folder_ / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::path link = folder_ / "frame.png";
  fs::create_symlink(outside, link);
  auto frameView = window_->contentView()->superview();
  // Whether the first snapshot works depends on whether the frame view already has a layer. After
  // that, a layer is forced so the write itself can be tested.
  EXPECT_EQ(act("snapshotFrame:" + link.string()), frameView->wantsLayer() ? "ok" : "no frame layer");
  frameView->setWantsLayer(true);
  EXPECT_EQ(act("snapshotFrame:" + link.string()), "ok");
  // The atomic rename replaced the link with a regular file, and that file starts with the PNG
  // signature.
  EXPECT_FALSE(fs::is_symlink(link));
  std::ifstream in(link, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  std::ifstream kept(outside);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep") << "the link's target is untouched";
  // An empty path answers "no frame layer", not a write error.
  EXPECT_EQ(act("snapshotFrame:"), "no frame layer");
  EXPECT_EQ(act("snapshotFrame:" + (folder_ / "missing" / "x.png").string()), "write failed");
  // Nothing is left behind beside the picture.
  long entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++entries;
  // Only outside.txt and frame.png remain, so neither the successful nor the failed write leaves a
  // temporary file behind.
  EXPECT_EQ(entries, 2);
}

TEST_F(WindowTestActionsTest, CoversSitOverTheirWindowUntilUncovered) {
  becomeTestInstance(true);
  window_->setFrame(appkit::NSRect::make(100, 100, 800, 600));
  // The cover reaches four points past each edge of the frame: 100 − 4 = 96, and 800 + 8 = 808 for
  // the width.
  EXPECT_EQ(act("cover"), "{{96, 96}, {808, 608}}");
  // Asking again returns the same rectangle rather than adding a second cover. Uncovering a window
  // with no cover still answers "uncovered".
  EXPECT_EQ(act("cover"), "{{96, 96}, {808, 608}}") << "one cover per window";
  EXPECT_EQ(act("uncover"), "uncovered");
  EXPECT_EQ(act("uncover"), "uncovered");
}

// Input posted or sent as a driver asks: the reply comes first, with the view under the point.
TEST_F(WindowTestActionsTest, MouseDragAndKeyInputReachTheWindowAsTheDriverAsked) {
  becomeTestInstance(true);
  std::vector<appkit::EventRef> seen;
  auto& app = appkit::NSApplication::shared();
  // With an all-ones mask the local monitor records every event type the driver posts.
  uint64_t all = ~0ull;
  uint64_t monitor = app.addLocalMonitorForEventsMatchingMask(all, [&](const appkit::EventRef& e) {
    seen.push_back(e);
    return e;
  });
  using T = appkit::NSEventType;
  struct Case {
    std::string action;
    std::string replyStart;
    T type;
    long clicks, button;
    double pressure;
  } cases[] = {
      {"mouse:moved:10,10", "", T::mouseMoved, 0, 0, 0},
      {"mouse:otherdown:10,10", "", T::otherMouseDown, 1, 2, 0},
      {"mouse:down:10,10,2", "", T::leftMouseDown, 2, 0, 1},
      {"mouse:up:10,10", "", T::leftMouseUp, 1, 0, 0},
  };
  for (const auto& c : cases) {
    seen.clear();
    ASSERT_TRUE(act(c.action)) << c.action;
    // The action only posts its event, so the monitor stays empty until `idle()` lets the run loop
    // deliver it.
    EXPECT_TRUE(seen.empty()) << "posted, not yet delivered";
    idle();
    ASSERT_EQ(seen.size(), 1u) << c.action;
    EXPECT_EQ(seen[0]->type(), c.type) << c.action;
    EXPECT_EQ(seen[0]->clickCount(), c.clicks) << c.action;
    if (c.type == T::otherMouseDown) EXPECT_EQ(seen[0]->buttonNumber(), c.button);
    else EXPECT_EQ(seen[0]->pressure(), c.pressure) << c.action;
  }
  EXPECT_EQ(act("mouse:down"), "mouse:<down|up|dragged|moved|rightdown|rightup|otherdown|otherup>:<x>,<y>[,<clickCount>[,<flags>[,<eventNumber>]]]");
  EXPECT_EQ(act("mouse:sideways:1,1"), "unknown mouse event");

  seen.clear();
  auto reply = act("drag:10,10;110,10");
  ASSERT_TRUE(reply);
  // One segment gives 14 events and two segments give 26, which fits a press and a release plus
  // twelve per segment (2 + 12, 2 + 24).
  EXPECT_NE(reply->find(" (14 events)"), std::string::npos) << *reply;
  idle();
  EXPECT_EQ(seen.size(), 1u) << "the press at once, the rest on their times";
  // Only the press is delivered at once. The others are timed, so 357 ms after the call all but
  // the release have arrived, and the release comes at 358 ms.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(357));
  EXPECT_EQ(seen.size(), 13u);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1));
  ASSERT_EQ(seen.size(), 14u) << "the last 358 ms after the call";
  EXPECT_EQ(seen.back()->type(), T::leftMouseUp);
  seen.clear();
  reply = act("drag:flags=1048576;0,0;10,0;20,0");
  EXPECT_NE(reply->find(" (26 events)"), std::string::npos) << *reply;
  foundation::RunLoop::main().advance(std::chrono::seconds(1));
  ASSERT_EQ(seen.size(), 26u);
  // The flags given after `flags=` are carried on every event of the drag, including the press and
  // the release.
  for (const auto& e : seen) EXPECT_EQ(e->modifierFlags() & 1048576, 1048576u);
  EXPECT_EQ(act("drag:1,1"), "drag:[flags=<modifier flags>;]<x>,<y>;<x>,<y>[;…]");
  app.removeMonitor(monitor);

  auto field = appkit::NSTextView::make(appkit::NSRect::make(0, 0, 100, 20));
  window_->contentView()->addSubview(field);
  window_->makeFirstResponder(field);
  reply = act("keys:0:a");
  ASSERT_TRUE(reply);
  // The key goes to the first responder, so the text view receives "a" and the reply names it.
  EXPECT_EQ(reply->rfind("keyDown (first responder NSTextView", 0), 0u) << *reply;
  EXPECT_EQ(field->string(), "a");
  EXPECT_EQ(act("keys:0"), "keys:<flags>:<characters>[:<keyCode>]");
}

TEST_F(WindowTestActionsTest, MarkedTextIsComposedAndCommittedInTheFirstResponder) {
  becomeTestInstance(true);
  // The action needs a first responder that accepts marked text, and there is none before the
  // field is added.
  EXPECT_EQ(act("ime:x"), "first responder isn't a text input client");
  auto field = appkit::NSTextView::make(appkit::NSRect::make(0, 0, 100, 20));
  window_->contentView()->addSubview(field);
  window_->makeFirstResponder(field);
  // The part before "|" is composed as marked text, here two characters with range {0, 2}. The
  // part after it is committed, which replaces the marked text.
  auto reply = act("ime:ni|你");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(" marked=1 range={0, 2} after commit marked=0"), std::string::npos) << *reply;
  EXPECT_EQ(field->string(), "你");
}

TEST_F(WindowTestActionsTest, RecordersKeepWhatHappenedSinceTheLastReply) {
  becomeTestInstance(true);
  // Each recorder reports a count and then its entries, and reading it empties it, so a second
  // read answers "0\n".
  EXPECT_EQ(act("windowDrags"), "0\n");
  auto press = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, {5, 5}, 0, 0, window_->windowNumber(), 1);
  window_->performWindowDragWithEvent(press);
  auto drags = act("windowDrags");
  ASSERT_TRUE(drags);
  EXPECT_EQ(drags->rfind("1\n", 0), 0u);
  EXPECT_EQ(act("windowDrags"), "0\n");

  // This first read clears any responder changes recorded earlier, so only the two changes below
  // are counted.
  act("responderChanges");
  auto field = appkit::NSTextView::make(appkit::NSRect::make(0, 0, 100, 20));
  window_->contentView()->addSubview(field);
  window_->makeFirstResponder(field);
  window_->makeFirstResponder(nullptr);
  auto changes = act("responderChanges");
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->rfind("2\n-> NSTextView", 0), 0u) << *changes;
  // Entries are separated by "---", and a change to no responder is shown with nothing after the
  // arrow.
  EXPECT_NE(changes->find("\n---\n-> \n"), std::string::npos) << "the second change, to none";
}

TEST_F(WindowTestActionsTest, TheAccessibilityTreeStopsAtItsDepthAndLineLimits) {
  becomeTestInstance(true);
  auto parent = window_->contentView();
  // The chain of 60 nested views is deeper than the report allows, so the tree is cut at an indent
  // of 40 spaces and kept within 401 lines.
  for (int i = 0; i < 60; ++i) {
    auto child = appkit::NSView::make(appkit::NSRect::make(0, 0, 10, 10));
    parent->addSubview(child);
    parent = child;
  }
  auto tree = act("ax");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->rfind("AXWindow", 0), 0u) << *tree;
  size_t deepest = 0, lines = 0;
  std::istringstream in(*tree);
  for (std::string line; std::getline(in, line); ++lines) deepest = std::max(deepest, line.find_first_not_of(' '));
  EXPECT_EQ(deepest, 40u);
  EXPECT_LE(lines, 401u);
  auto info = velto::parseJSON(*act("winfo"));
  ASSERT_TRUE(info && info->isObject());
  EXPECT_TRUE((*info)["styleMask"].isNumber());
  EXPECT_TRUE((*info)["effects"].isArray());
}

TEST_F(WindowTestActionsTest, PageCoversAndTheFullScreenProbe) {
  becomeTestInstance(true);
  EXPECT_EQ(act("pageCover:1"), "1");
  // Without an argument the page covers are turned off.
  EXPECT_EQ(act("pageCover"), "0") << "covers off without an argument";
  act("pageCover:1");

  EXPECT_EQ(act("fullScreenProbe:0"), "started");
  foundation::RunLoop::main().advance(std::chrono::milliseconds(100));
  // A zero-length probe started earlier records no frames.
  EXPECT_EQ(act("fullScreenProbe"), "[]") << "a probe of no time records nothing";
  EXPECT_EQ(act("fullScreenProbe:-5"), "started");
  // The second start replaces the one of −5 ms. A 100 ms probe read after 200 ms holds between
  // five and seven frames.
  EXPECT_EQ(act("fullScreenProbe:100"), "started");
  foundation::RunLoop::main().advance(std::chrono::milliseconds(200));
  auto frames = velto::parseJSON(*act("fullScreenProbe"));
  ASSERT_TRUE(frames && frames->isArray());
  EXPECT_GE(frames->asArray().size(), 5u);
  EXPECT_LE(frames->asArray().size(), 7u);
  const auto& first = frames->asArray()[0];
  // `relayout` is not a boolean in the first frame, because it has no earlier frame to compare
  // with.
  EXPECT_FALSE(first["relayout"].isBool()) << "the first frame has nothing to compare with";
  EXPECT_EQ(first["cover"], velto::Value(false));
  auto plain = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 100, 100), 0);
  EXPECT_EQ(VeltoChromeWindowHost::devAction("fullScreenProbe:50", plain), "not an ZozuvIzir window");
}

TEST(FullScreenProbePixelsTest, APageRegionGivesItsUniformityAndGrid) {
  // 1200 x 850 points at an eighth: 150 x 107 pixels; a page of 1200 x 800 at the top left.
  auto picture = velto_early_window::MakeBitmap(150, 107);
  for (size_t i = 0; i < picture.rgba.size(); i += 4) {
    picture.rgba[i] = 0x20, picture.rgba[i + 1] = 0x40, picture.rgba[i + 2] = 0x80, picture.rgba[i + 3] = 0xff;
  }
  auto one = velto_window::ProbePagePixels(picture, 0, 0, 1200, 800);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->uniform, 1);
  ASSERT_EQ(one->grid.size(), 48u);
  for (const auto& cell : one->grid) EXPECT_EQ(cell, "204080");
  // The left half a different colour: half the pixels share the most common one, and the grid's
  // left four columns show it.
  for (size_t y = 0; y < 107; ++y)
    for (size_t x = 0; x < 75; ++x) picture.rgba[(y * 150 + x) * 4] = 0xff;
  auto halves = velto_window::ProbePagePixels(picture, 0, 0, 1200, 800);
  ASSERT_TRUE(halves);
  // Columns 0–74 of 150 were changed, so the most common colour covers half of the pixels. In the
  // grid, cell 0 at the left shows the new colour and cell 7 at the right keeps the old one.
  EXPECT_EQ(halves->uniform, 0.5);
  EXPECT_EQ(halves->grid[0], "ff4080");
  EXPECT_EQ(halves->grid[7], "204080");
  struct Small {
    double width, height;
  };
  // At an eighth, these regions are only 7 pixels wide or 5 pixels tall, and the probe rejects
  // both.
  for (Small small : {Small{56, 800}, Small{1200, 40}})
    EXPECT_FALSE(velto_window::ProbePagePixels(picture, 0, 0, small.width, small.height)) << small.width << "x" << small.height;
}

}  // namespace
