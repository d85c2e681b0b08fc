// A fixture for tests of the tab lifecycle's painting, holds and reveals: the stand-in engine on
// the virtual clock with the personal profile known, a window whose content view holds a UI pane
// per page view (layer-backed, as the UI's views are), and page views that make their tabs there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/run_loop.h"

struct LifecycleEventLog : VeltoWebViewDelegate {
  std::vector<std::string> lines;
  void webViewEvent(VeltoWebView&, const std::string& event, const velto::Value& payload) override {
    if (event != "navigation") lines.push_back(event + " " + velto::JSONText(payload));
  }
  std::vector<std::string> take() { return std::exchange(lines, {}); }
};

class TabLifecycleTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    velto_host::RememberProfile("", profile_);
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
    window->makeKeyAndOrderFront(nullptr);
  }
  void TearDown() override {
    views.clear();
    panes.clear();
    window->close();
    idle();
    VeltoTabParking::resetForTesting();
    VeltoTabRegistry::resetForTesting();
    velto_host::RememberProfile("", nullptr);
    DriveTest::TearDown();
  }
  // A page view for the key in a pane of its own filling the window, its tab made for `url` and
  // its first document committed and loaded.
  std::shared_ptr<VeltoWebView> mounted(const std::string& key, bool visible, const std::string& url = "https://a.test/",
                                        bool loaded = true) {
    auto pane = appkit::NSView::make(appkit::NSRect::make(0, 0, 800, 600));
    pane->setWantsLayer(true);
    window->contentView()->addSubview(pane);
    auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
    view->setInitialURL(url);
    view->setTransferKey(key);
    view->setVisible(visible);
    view->setDelegate(log);
    pane->addSubview(view);
    if (view->tab() && loaded) {
      engine::testing::commitNavigation(view->tab(), url);
      engine::testing::finishLoad(view->tab());
    }
    panes.push_back(pane);
    views.push_back(view);
    return view;
  }
  static void advance(std::chrono::nanoseconds by) {
    foundation::RunLoop::main().advance(std::chrono::duration_cast<foundation::Clock::Duration>(by));
  }
  static double now() { return appkit::CACurrentMediaTime(); }
  static appkit::ViewRef pageOf(const std::shared_ptr<VeltoWebView>& view) {
    return view->tab() ? appkit::ViewRef(view->tab()->view()) : nullptr;
  }
  static double opacityOf(const std::shared_ptr<VeltoWebView>& view) {
    auto page = pageOf(view);
    return page && page->layer() ? page->layer()->opacity : 1;
  }
  static bool pageHidden(const std::shared_ptr<VeltoWebView>& view) {
    auto page = pageOf(view);
    return page && page->isHidden();
  }

  appkit::WindowRef window;
  std::vector<appkit::ViewRef> panes;
  std::vector<std::shared_ptr<VeltoWebView>> views;
  std::shared_ptr<LifecycleEventLog> log = std::make_shared<LifecycleEventLog>();
};
