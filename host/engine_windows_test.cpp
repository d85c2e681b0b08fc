// The engine asks the app for the windows of new browsers: popups get a popup window of their
// own, normal browsers of a private profile land in a stray window, regular ones in an engine-made
// window awaiting the UI.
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

  // A private profile's browser goes to a stray window; a regular one's to an engine-made window
  // awaiting the UI's claim.
  auto stray = ask(priv, "normal");
  ASSERT_TRUE(stray);
  auto strayController = VeltoWindowController::forNSWindow(stray->window());
  ASSERT_TRUE(strayController);
  EXPECT_TRUE(strayController->stray());
  auto made = ask(regular, "normal");
  ASSERT_TRUE(made);
  auto madeController = VeltoWindowController::forNSWindow(made->window());
  ASSERT_TRUE(madeController);
  EXPECT_FALSE(madeController->stray());
  EXPECT_EQ(VeltoWindowController::claimChromeMadeWindow(madeController->chromeToken()), madeController);
  EXPECT_FALSE(ask(regular, "app"));
  EXPECT_FALSE(ask(regular, "devtools"));
}

}  // namespace
