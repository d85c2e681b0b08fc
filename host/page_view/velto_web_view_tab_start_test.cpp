#include <gtest/gtest.h>

#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace {

using appkit::NSRect;

class TabStartTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    velto_host::RememberProfile("", profile_);
    window = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
  }
  void TearDown() override {
    velto_host::RememberProfile("", nullptr);
    velto_host::DeletedProfiles().clear();
    DriveTest::TearDown();
  }
  appkit::WindowRef window;
};

TEST_F(TabStartTest, AViewEnteringAWindowMakesItsTabInItsProfileAndLoadsItsAddress) {
  auto view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
  view->setInitialURL("https://a.test/");
  view->startPage();  // not in a window yet: nothing to show a tab in
  EXPECT_FALSE(view->tab());

  window->contentView()->addSubview(view);
  engine::TabRef tab = view->tab();
  ASSERT_TRUE(tab);
  EXPECT_EQ(view->phase(), 2);
  EXPECT_EQ(tab->profile(), profile_);
  EXPECT_EQ(tab->pendingURL(), "https://a.test/");
  EXPECT_EQ(tab->view()->superview().get(), view.get());

  // Moving within windows and starting again keep the tab; closing the view closes it.
  view->removeFromSuperview();
  window->contentView()->addSubview(view);
  view->startPage();
  EXPECT_EQ(view->tab(), tab);
  view->closePage();
  EXPECT_TRUE(tab->closed());
}

TEST_F(TabStartTest, NoTabIsMadeForAProfileTheEngineHasNoneFor) {
  struct Case {
    const char* name;
    std::string profile;
    bool deleted;
  };
  for (const Case& c : {Case{"a profile never loaded", "Work", false}, Case{"a deleted profile", "", true}}) {
    SCOPED_TRACE(c.name);
    if (c.deleted) velto_host::DeletedProfiles().insert(c.profile);
    auto view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
    view->setProfile(c.profile);
    window->contentView()->addSubview(view);
    view->startPage();
    EXPECT_FALSE(view->tab());
    EXPECT_EQ(view->phase(), 0);
    view->removeFromSuperview();
  }
}

}  // namespace
