// The engine delegate's start: what it sets up for the personal profile and for page drags once
// the engine has started.
#include "host/engine_delegate.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/bridge_test_support.h"
#include "host/launch_sequence.h"
#include "platform/appkit/view.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/notification_center.h"

namespace velto_host {
namespace {

class EngineDelegateStartTest : public testing::BridgeTest {
 protected:
  void TearDown() override {
    // The start leaves one observer for the JavaScript start behind; let it fire and go.
    foundation::NotificationCenter::defaultCenter().post("RCTJavaScriptWillStartExecutingNotification");
    idle();
    VeltoLaunchSequence::shared() = VeltoLaunchSequence();
    BridgeTest::TearDown();
  }

  void start() {
    delegate_ = std::make_shared<VeltoHostEngineDelegate>();
    delegate_->engineDidStart();
    idle();
  }

  std::shared_ptr<VeltoHostEngineDelegate> delegate_;
};

TEST_F(EngineDelegateStartTest, AsksForThePersonalProfilesDownloads) {
  start();
  ASSERT_TRUE(LoadedProfile(""));
  bool asked = false;
  for (const auto& call : engine::testing::calls())
    if (call.function == "vc_downloads_list" && call.profilePath == LoadedProfile("")->path()) asked = true;
  EXPECT_TRUE(asked);
}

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

}  // namespace
}  // namespace velto_host
