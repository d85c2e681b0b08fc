// The engine asks the app for the windows of new browsers: popups get a popup window of their
// own, normal browsers of a private profile land in the profile's stray window.
#include <gtest/gtest.h>

#include "host/bridge_test_support.h"
#include "host/engine_delegate.h"
#include "host/windows/popup_window.h"
#include "host/windows/window_controller.h"
#include "host/velto_host.h"
#include "platform/engine/engine_delegate.h"

namespace {

using EngineWindowsTest = velto_host::testing::BridgeTest;

engine::EngineWindowRef ask(const engine::ProfileRef& profile, const std::string& type) {
  auto delegate = std::make_shared<VeltoHostEngineDelegate>();
  return delegate->send(engine::sel::engineWindowForNewBrowserOfProfile, profile, type);
}

TEST_F(EngineWindowsTest, WindowsForNewBrowsersByType) {
  auto regular = load("work");
  auto priv = load("incognito-1@work");
  ASSERT_TRUE(regular && priv);
  ASSERT_TRUE(priv->offTheRecord());

  auto popup = ask(regular, "popup");
  ASSERT_TRUE(popup && popup->window());
  EXPECT_EQ(popup->activeProfile(), regular);
  EXPECT_EQ(velto_host::PopupWindowCount(), 1);
  EXPECT_EQ(VeltoHost::engineInfo().find("popupWindows")->asInt(), 1);
  // Never given a tab: it closes itself after 20 s.
  foundation::RunLoop::main().advance(std::chrono::seconds(21));
  idle();
  EXPECT_EQ(velto_host::PopupWindowCount(), 0);

  auto stray = ask(priv, "normal");
  ASSERT_TRUE(stray);
  EXPECT_TRUE(VeltoWindowController(stray).stray());
  EXPECT_EQ(ask(priv, "normal"), stray) << "one stray window per profile";
  auto regularStray = ask(regular, "normal");
  ASSERT_TRUE(regularStray) << "no window the engine made: the stray window";
  EXPECT_NE(regularStray, stray);
  EXPECT_FALSE(ask(regular, "app"));
  EXPECT_FALSE(ask(regular, "devtools"));
}

}  // namespace
