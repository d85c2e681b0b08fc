// The engine delegate's start: what it sets up for the personal profile and for page drags once
// the engine has started.
#include "host/engine_delegate.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/bridge_test_support.h"
#include "host/launch_sequence.h"
#include "host/page_view/input_monitors.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/appkit/view.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/notification_center.h"

namespace velto_host {
namespace {

// Each test makes its own delegate and starts it; the teardown undoes the process-wide state that
// the start leaves in the launch sequence and the input monitors.
class EngineDelegateStartTest : public testing::BridgeTest {
 protected:
  // The notification is posted and the run loop idled first, so the pending observer runs while
  // the launch sequence still holds its state. Only then is the shared state replaced, and the
  // base teardown runs last.
  void TearDown() override {
    // The start leaves one observer for the JavaScript start behind; let it fire and go.
    foundation::NotificationCenter::defaultCenter().post("RCTJavaScriptWillStartExecutingNotification");
    idle();
    VeltoLaunchSequence::shared() = VeltoLaunchSequence();
    velto_input_monitors::testing::reset();
    BridgeTest::TearDown();
  }

  // Much of the launch happens on the idle turn after engineDidStart, so tests check its effects
  // only after start() returns.
  void start() {
    delegate_ = std::make_shared<VeltoHostEngineDelegate>();
    delegate_->engineDidStart();
    idle();
  }

  std::shared_ptr<VeltoHostEngineDelegate> delegate_;
};

// The personal profile is the one loaded under the empty name, and the start must have called
// vc_downloads_list with that profile's path.
TEST_F(EngineDelegateStartTest, AsksForThePersonalProfilesDownloads) {
  start();
  ASSERT_TRUE(LoadedProfile(""));
  bool asked = false;
  for (const auto& call : engine::testing::calls())
    if (call.function == "vc_downloads_list" && call.profilePath == LoadedProfile("")->path()) asked = true;
  EXPECT_TRUE(asked);
}

// Drags are begun directly on a view. Only a view of the engine's page contents class should skip
// sliding back when its drag fails or is cancelled.
TEST_F(EngineDelegateStartTest, FailedPageDragsEndWithoutSlidingBack) {
  start();
  struct Case {
    const char* what;
    runtime::Class& viewClass;
    bool slidesBack;
  };
  const Case cases[] = {
      {"engine page contents", engine::ZozuvIzirPageView::contentsViewClass(), false},
      {"plain view", appkit::NSView::runtimeClass(), true},
  };
  for (const Case& c : cases) {
    auto view = std::make_shared<appkit::NSView>(c.viewClass);
    const std::vector<runtime::Id> items;
    appkit::DraggingSessionRef session =
        view->send(appkit::sel::beginDraggingSession, items, appkit::EventRef(), runtime::Id());
    ASSERT_TRUE(session) << c.what;
    EXPECT_EQ(session->animatesToStartingPositionsOnCancelOrFail, c.slidesBack) << c.what;
  }
}

// Command-scroll zooming is installed by the start, so the same wheel event is ignored before it
// and gives exactly one zoom step of 1 after it.
TEST_F(EngineDelegateStartTest, CommandScrollZoomsOnceTheEngineHasStarted) {
  velto_input_monitors::testing::reset();
  // A page view of another engine, which zooms by the steps it is given.
  static std::vector<long> steps;
  // The class is defined once per process by the static initializer. The method's lambda captures
  // nothing, so it reaches the recorded steps through the static vector.
  static runtime::Class& zooming = [] () -> runtime::Class& {
    runtime::Class& k = runtime::Class::define("TestZoomingView", &appkit::NSView::runtimeClass());
    k.method(velto_input_sel::zoomByCommandScroll, [](runtime::Object&, long step) { steps.push_back(step); });
    return k;
  }();
  steps.clear();
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  auto view = std::make_shared<appkit::NSView>(zooming);
  view->setFrame(appkit::NSRect::make(0, 0, 400, 300));
  window->contentView()->addSubview(view);
  window->makeKeyAndOrderFront(nullptr);
  auto wheel = [&] {
    appkit::NSApplication::shared().postEvent(appkit::NSEvent::scrollEvent(
        {100, 100}, appkit::NSEventModifierFlags::command, 0, window->windowNumber(), {0, 1, false}));
    idle();
  };
  wheel();
  EXPECT_TRUE(steps.empty()) << "before the start";
  start();
  wheel();
  EXPECT_EQ(steps, std::vector<long>{1});
  window->close();
}

}  // namespace
}  // namespace velto_host
