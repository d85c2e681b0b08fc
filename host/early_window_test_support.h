// A fixture for the early window's tests: the engine stand-in started on a temporary data folder
// that is also the app data folder of the launch files, and the early window's state fresh.
#pragma once

#include <fstream>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "host/early_window.h"
#include "host/early_window_testing.h"
#include "host/launch_layouts.h"
#include "effects/early_backdrop.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/window.h"
#include "platform/engine/page_view.h"

namespace velto_host::testing {

class EarlyWindowTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    velto_early_window::testing::Reset();
    effects::EarlyBackdrop::registerClass();
    VeltoEarlyWindow::setDataDirectory(folder_);
  }
  void TearDown() override {
    velto_early_window::testing::Reset();
    BridgeTest::TearDown();
  }

  void writeFile(const std::string& name, const std::string& text) { std::ofstream(folder_ + "/" + name) << text; }
  std::string readFile(const std::string& name) {
    std::ifstream in(folder_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void drainWriter() { velto_early_window::Writer().sync([] {}); }

  // A saved session of one window w1 at 100,100 1000x700 holding the launch tab t1 at `launchURL`
  // in the personal profile, on a light backdrop.
  static SavedSessionRef oneWindowSession(const std::string& launchURL) {
    velto::Value::Object session =
        velto::parseJSON(R"({"windows":[{"id":"w1","frame":[100,100,1000,700],"tabIds":["t1"]}],
          "launchBackdrop":{"dark":false}})")->asObject();
    session.set("launchTab", velto::Value::Object{{"id", "t1"}, {"url", launchURL}, {"profile", ""}});
    return std::make_shared<const VeltoSavedSession>(session);
  }

  // A visible engine window under an app window id whose UI root holds one page view at `page`
  // (in the root's coordinates) inside a rounded card.
  struct LiveWindow {
    engine::EngineWindowRef core;
    appkit::ViewRef root, card;
    engine::TabRef tab;
  };
  LiveWindow liveWindow(const std::string& id, appkit::NSRect page = appkit::NSRect::make(200, 10, 800, 600)) {
    LiveWindow w;
    w.core = engine_->newBrowserWindow(engine_->defaultProfile(), "normal");
    EXPECT_TRUE(w.core && w.core->window());
    auto controller = std::make_shared<VeltoWindowController>(w.core);
    VeltoWindowController::attach(w.core->window(), controller);
    controller->setAppWindowId(id);
    auto host = w.core->hostView();
    w.root = appkit::NSView::make(host->bounds());
    w.root->setWantsLayer(true);
    host->addSubview(w.root);
    w.card = appkit::NSView::make(page);
    w.card->setWantsLayer(true);
    w.card->layer()->cornerRadius = 10;
    w.card->layer()->masksToBounds = true;
    w.root->addSubview(w.card);
    w.tab = w.core->openTab("https://a.example/", engine_->defaultProfile(), true);
    w.tab->view()->setFrame(appkit::NSRect::make(0, 0, page.size.width, page.size.height));
    w.card->addSubview(w.tab->view());
    w.core->window()->makeKeyAndOrderFront(nullptr);
    return w;
  }
};

}  // namespace velto_host::testing
