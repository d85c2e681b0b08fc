// A fixture for tests of the native windows: the stand-in engine with the bridge (virtual time),
// the personal profile loaded, the window tables, scale and chrome state empty, and the events
// the UI would hear on the "extensions" and "tabs" domains kept as lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_events.h"
#include "host/windows/interface_scale.h"
#include "host/windows/popup_window.h"
#include "host/windows/tab_strip.h"
#include "host/windows/traffic_lights.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/testing.h"
#include "platform/engine/engine_testing.h"

namespace velto_windows::testing {

using Lines = std::vector<std::string>;

struct PageEvents : VeltoWebViewDelegate {
  Lines lines;
  void webViewEvent(VeltoWebView&, const std::string& event, const velto::Value& payload) override {
    if (event != "navigation") lines.push_back(event + " " + velto::JSONText(payload));
  }
  Lines take() { return std::exchange(lines, {}); }
};

class WindowsTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    appkit::testing::reset();
    VeltoPopupWindow::resetForTesting();
    VeltoWindowController::resetForTesting();
    VeltoTabStrip::resetForTesting();
    VeltoInterfaceScale::resetForTesting();
    velto_window::ResetChromeForTesting();
    profile_ = load("");
    ASSERT_TRUE(profile_);
  }
  void TearDown() override {
    views_.clear();
    VeltoTabParking::resetForTesting();
    VeltoEvents::setSender(nullptr, "extensions");
    VeltoEvents::setSender(nullptr, "tabs");
    VeltoTabRegistry::resetForTesting();
    VeltoPopupWindow::resetForTesting();
    VeltoWindowController::resetForTesting();
    VeltoTabStrip::resetForTesting();
    VeltoInterfaceScale::resetForTesting();
    appkit::testing::reset();
    BridgeTest::TearDown();
  }

  // The UI listens on the domain from now on; its events are kept as "<name> <data>".
  void listen(const std::string& domain) {
    VeltoEvents::setSender([this](const std::string& name, const velto::Value& data) {
      events_.push_back(name + " " + velto::JSONText(data));
    }, domain);
  }
  Lines events() { return std::exchange(events_, {}); }

  // Lets the window follow its pages: the draw waits that full screen asks get their answers, or
  // run out (0.4 s each).
  void settle() {
    for (int i = 0; i < 20; ++i) {
      idle();
      foundation::RunLoop::main().advance(std::chrono::milliseconds(100));
    }
    idle();
  }

  // A registered app window of the personal profile (its controller made as the window host does).
  std::shared_ptr<VeltoWindowController> appWindow() {
    auto core = engine::ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 1360, 860));
    core->setActiveProfile(profile_);
    auto controller = std::make_shared<VeltoWindowController>(core);
    VeltoWindowController::attach(core->window(), controller);
    core->window()->makeKeyAndOrderFront(nullptr);
    return controller;
  }

  // A page view in the window's host view showing a new tab of the address.
  std::shared_ptr<VeltoWebView> pageIn(const std::shared_ptr<VeltoWindowController>& controller,
                                       const std::string& url, const std::string& key = "k1") {
    auto core = controller->coreWindow();
    auto view = VeltoWebView::make(core->hostView()->bounds());
    view->setTransferKey(key);
    view->setDelegate(log_);
    auto tab = core->openTab(url, profile_, true);
    view->attachTab(tab);
    core->hostView()->addSubview(view);
    engine::testing::commitNavigation(tab, url);
    idle();
    log_->take();
    views_.push_back(view);
    return view;
  }

  engine::ProfileRef profile_;
  std::shared_ptr<PageEvents> log_ = std::make_shared<PageEvents>();
  std::vector<std::shared_ptr<VeltoWebView>> views_;
  Lines events_;
};

}  // namespace velto_windows::testing
