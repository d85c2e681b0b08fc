#include "host/windows/window_test_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/launch_config.h"
#include "host/launch_config_testing.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/window_full_screen.h"
#include "host/windows/windows_test_support.h"

namespace {

namespace fs = std::filesystem;
using velto_windows::testing::WindowsTest;

class WindowTestActionsTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    folder_ = fs::temp_directory_path() / ("velto-actions-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    window_ = appWindow()->coreWindow()->window();
  }
  void TearDown() override {
    becomeTestInstance(false);
    fs::remove_all(folder_);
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
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_TRUE(window_->isVisible());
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
  EXPECT_EQ(velto_window::ActedTransition(), 0.25);
  EXPECT_FALSE(velto_window::ActedOcclusionGap());

  EXPECT_TRUE(VeltoChromeWindowHost::userSeesWindow(window_));
  EXPECT_EQ(act("fakeWindowServer:hides"), "ok") << "the window server no longer vouches for it";
  EXPECT_EQ(act("fakeOcclusion:hidden"), "1") << "the real state stays; sight follows the acted one";
  EXPECT_FALSE(VeltoChromeWindowHost::userSeesWindow(window_));
  act("fakeOcclusion:off");
  EXPECT_TRUE(VeltoChromeWindowHost::userSeesWindow(window_));
  auto report = velto::parseJSON(*act("fullScreen")).value();
  EXPECT_EQ(report["fullScreen"], velto::Value(false));
  EXPECT_EQ(report["acted"], velto::Value(false));
  auto plain = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 100, 100), 0);
  EXPECT_EQ(VeltoChromeWindowHost::devAction("fullScreen", plain), "not an ZozuvIzir window");
}

TEST_F(WindowTestActionsTest, PointsAreTheUIsFromTheRootsTopLeftAndClicksComeAfterTheReply) {
  becomeTestInstance(true);
  auto root = appkit::NSView::make();
  VeltoChromeWindowHost::embedRootView(root, window_);
  double height = root->bounds().size.height;
  auto p = velto_window::WindowPointOfArgument(window_, "100,40,extra");
  EXPECT_EQ(p, root->convertPointToView({100, height - 40}, nullptr));
  EXPECT_EQ(velto_window::WindowPointOfArgument(window_, "7"), (appkit::NSPoint{-1, -1}));

  auto target = appkit::NSView::make(appkit::NSRect::make(90, height - 50, 20, 20));
  root->addSubview(target);
  auto hit = act("hit:100,40");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->rfind(target->className() + " < " + root->className() + " < ", 0), 0u) << *hit;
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
  EXPECT_EQ(act("snapshotFrame:" + link.string()), frameView->wantsLayer() ? "ok" : "no frame layer");
  frameView->setWantsLayer(true);
  EXPECT_EQ(act("snapshotFrame:" + link.string()), "ok");
  EXPECT_FALSE(fs::is_symlink(link));
  std::ifstream in(link, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  std::ifstream kept(outside);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep") << "the link's target is untouched";
  EXPECT_EQ(act("snapshotFrame:"), "no frame layer");
  EXPECT_EQ(act("snapshotFrame:" + (folder_ / "missing" / "x.png").string()), "write failed");
  // Nothing is left behind beside the picture.
  long entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(WindowTestActionsTest, CoversSitOverTheirWindowUntilUncovered) {
  becomeTestInstance(true);
  window_->setFrame(appkit::NSRect::make(100, 100, 800, 600));
  EXPECT_EQ(act("cover"), "{{96, 96}, {808, 608}}");
  EXPECT_EQ(act("cover"), "{{96, 96}, {808, 608}}") << "one cover per window";
  EXPECT_EQ(act("uncover"), "uncovered");
  EXPECT_EQ(act("uncover"), "uncovered");
}

}  // namespace
