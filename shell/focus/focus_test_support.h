// A fixture for focus and input: the window registry's fixture with VeltoFocus in the UI runtime,
// one revealed browser window whose UI root holds a page view (first responder) and a field
// container with a text view standing for the UI's address field, and the handoff, the hold and
// paste refusal fresh and installed.
#pragma once

#include <string>

#include "platform/appkit/testing.h"
#include "platform/appkit/text_view.h"
#include "platform/engine/page_view.h"
#include "shell/focus/focus_handoff.h"
#include "shell/focus/focus_module.h"
#include "shell/focus/paste_refusal.h"
#include "shell/focus/type_ahead_hold.h"
#include "shell/windows/window_management_test_support.h"
#include "shell/windows/window_manager_testing.h"

namespace focus::testing {

class FocusTest : public window_management::testing::WindowManagementTest {
 protected:
  void SetUp() override {
    FocusHandoff::resetForTesting();
    TypeAheadHold::resetForTesting();
    WindowManagementTest::SetUp();
    runtime_.addListener("VeltoShell", "onAppEvent");
    FocusHandoff::shared().install();
    window_ = window_management::testing::openWindow("w1");
    contentAppears("w1");
    auto root = rootOf("w1");
    page_ = std::make_shared<appkit::NSView>(engine::ZozuvIzirPageView::renderViewClass());
    page_->setFrame(appkit::NSRect::make(0, 0, 100, 50));
    root->addSubview(page_);
    field_ = appkit::NSView::make(appkit::NSRect::make(0, 50, 100, 50));
    editor_ = appkit::NSTextView::make(appkit::NSRect::make(0, 0, 100, 20));
    field_->addSubview(editor_);
    root->addSubview(field_);
    window_->makeFirstResponder(page_);
    settle();
    appEvents();
    beeps_ = appkit::testing::beeps();
  }
  void TearDown() override {
    WindowManagementTest::TearDown();
    FocusHandoff::resetForTesting();
    TypeAheadHold::resetForTesting();
  }

 public:
  // Public for the cases of tables, which act on the fixture.
  using WindowManagementTest::settle;
  using WindowManagementTest::wait;
  using WindowManagementTest::windows;

  int newBeeps() {
    int now = appkit::testing::beeps();
    int beeps = now - beeps_;
    beeps_ = now;
    return beeps;
  }
  FocusHandoff& handoff() { return FocusHandoff::shared(); }

  appkit::WindowRef window_;
  appkit::ViewRef page_;
  appkit::ViewRef field_;
  appkit::TextViewRef editor_;
  int beeps_ = 0;
};

}  // namespace focus::testing
