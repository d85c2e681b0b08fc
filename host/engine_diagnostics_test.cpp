/*
 * Checks the two diagnostics calls against the bridge fixture. Before the engine starts,
 * engineInfo must still carry every key, with empty or zero values, and chromeWindows must be
 * empty. After one controller-backed window and one popup are made, the two must be counted apart,
 * and the window's record must describe it in full. The record is found by its window number and
 * checked again after the window's host view gains a subview.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/bridge_test_support.h"
#include "host/windows/popup_window.h"
#include "host/windows/window_controller.h"
#include "host/velto_host.h"
#include "platform/appkit/window.h"

namespace {

using velto::Value;

// The keys are sorted, so the comparison with kInfoKeys ignores the order in which engineInfo
// inserted them.
std::vector<std::string> keysOf(const Value::Object& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Kept in sorted byte order so it can be compared directly with keysOf.
const std::vector<std::string> kInfoKeys = {"chromeWindows",   "chromiumVersion",          "dataDirectory",
                                            "engine",          "focus",                    "keepAlive",
                                            "lastUsedProfile", "liveBrowsers",             "pictureInPictureCloses",
                                            "pictureInPictureGestures", "pid",             "popupWindows"};

class EngineDiagnosticsBeforeStart : public velto_host::testing::BridgeTest {
 protected:
  // Cleared in the constructor, which gtest runs before SetUp, so the base setup does not start
  // the engine.
  EngineDiagnosticsBeforeStart() { startEngine_ = false; }
};

TEST_F(EngineDiagnosticsBeforeStart, EngineInfoHasEveryKeyBeforeTheEngineStarts) {
  auto info = VeltoHost::engineInfo();
  EXPECT_EQ(keysOf(info), kInfoKeys);
  EXPECT_EQ(*info.find("engine"), Value("zozuvizir"));
  EXPECT_EQ(*info.find("chromiumVersion"), Value(""));
  EXPECT_EQ(*info.find("lastUsedProfile"), Value(""));
  EXPECT_EQ(*info.find("chromeWindows"), Value(0));
  EXPECT_EQ(*info.find("pid"), Value(static_cast<long>(getpid())));
  EXPECT_TRUE(VeltoHost::chromeWindows().empty());
}

using EngineDiagnostics = velto_host::testing::BridgeTest;

TEST_F(EngineDiagnostics, WindowsAndTheEngineAsTheyAre) {
  auto work = load("work");
  // An app window (its controller registered as the window host does) and a popup, which has none.
  auto window = engine_->newBrowserWindow(work, "normal");
  VeltoWindowController::attach(window->window(), std::make_shared<VeltoWindowController>(window));
  // The popup counts toward popupWindows but not toward chromeWindows, because it has no
  // controller.
  auto popup = velto_host::PopupWindowForChromeBrowser(engine_->defaultProfile());
  window->setActiveProfile(work);
  window->window()->makeKeyAndOrderFront(nullptr);
  auto info = VeltoHost::engineInfo();
  EXPECT_EQ(keysOf(info), kInfoKeys);
  EXPECT_EQ(*info.find("chromeWindows"), Value(1));
  EXPECT_EQ(*info.find("popupWindows"), Value(1));
  EXPECT_EQ(*info.find("dataDirectory"), Value(dataDirectory_));
  EXPECT_NE(*info.find("chromiumVersion"), Value(""));
  EXPECT_EQ(*info.find("lastUsedProfile"), Value(engine_->defaultProfile()->name()));

  auto windows = VeltoHost::chromeWindows();
  ASSERT_EQ(windows.size(), 1u);
  const Value* record = nullptr;
  for (const auto& w : windows)
    if (w["window"] == Value(window->window()->windowNumber())) record = &w;
  ASSERT_TRUE(record);
  // Twenty is the number of keys that chromeWindows builds into each record.
  EXPECT_EQ(record->asObject().size(), 20u);
  auto f = window->window()->frame();
  char frame[128];
  // The expected frame uses the same format as rectText.
  std::snprintf(frame, sizeof frame, "{{%g, %g}, {%g, %g}}", f.origin.x, f.origin.y, f.size.width, f.size.height);
  EXPECT_EQ((*record)["frame"], Value(frame));
  EXPECT_EQ((*record)["profile"], Value("work"));
  EXPECT_EQ((*record)["parentWindow"], Value(0));
  EXPECT_EQ((*record)["chromeOccluded"], Value()) << "the window class answers no isOccluded";
  EXPECT_EQ((*record)["visible"], Value(true));
  EXPECT_EQ((*record)["key"], Value(window->window()->isKeyWindow()));
  EXPECT_EQ((*record)["pageInsets"], Value::array({0, 0, 0, 0}));
  EXPECT_EQ((*record)["hasRoot"], Value(false));
  // Adding a subview to the host view is what gives the controller a root here, so hosting and
  // hasRoot change together.
  window->hostView()->addSubview(appkit::NSView::make());
  for (const auto& w : VeltoHost::chromeWindows())
    if (w["window"] == Value(window->window()->windowNumber())) {
      EXPECT_EQ(w["hosting"], Value(true));
      EXPECT_EQ(w["hasRoot"], Value(true));
    }
  // The popup and controller registries are process-wide, so they are cleared for the tests that
  // follow.
  VeltoPopupWindow::resetForTesting();
  VeltoWindowController::resetForTesting();
}

}  // namespace
