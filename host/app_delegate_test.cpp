// The application delegate's root-view maker for app windows: root views that run the UI's "main"
// with the window's id until the factory is gone.
#include "host/app_delegate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "shell/control/shell_scripting.h"
#include "shell/windows/window_host.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/root_view.h"

namespace {

class AppDelegateTest : public foundation::testing::VirtualTimeTest {};

TEST_F(AppDelegateTest, RootViewsRunMainWithTheWindowIdAndAreEmptyOnceTheFactoryHasGone) {
  ::unsetenv("UI_BUNDLE");  // no bundle: the UI starts with nothing to run
  auto delegate = std::make_shared<AppDelegate>();
  delegate->applicationDidFinishLaunching();

  auto first = std::dynamic_pointer_cast<modules::RootView>(WindowHost::makeContentView()("window-1"));
  auto second = std::dynamic_pointer_cast<modules::RootView>(WindowHost::makeContentView()("window-2"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->moduleName(), "main");
  EXPECT_EQ(velto::Value(first->appProperties()), velto::Value::object({{"windowId", "window-1"}}));
  EXPECT_EQ(second->valueForKey("appProperties"), velto::Value::object({{"windowId", "window-2"}}));
  EXPECT_NE(first->reactTag(), second->reactTag());

  delegate->factory.reset();
  delegate->reactNativeFactory.reset();
  appkit::ViewRef empty = WindowHost::makeContentView()("window-3");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(std::dynamic_pointer_cast<modules::RootView>(empty));
  EXPECT_TRUE(empty->subviews().empty());
}

}  // namespace

namespace {

// AppKit asks the delegate through the runtime, by selector: Handoff and scripting answer there.
TEST(AppDelegateRuntime, HandoffAndScriptingAnswerBySelector) {
  auto delegate = std::make_shared<AppDelegate>();
  runtime::Id object = delegate;
  ASSERT_TRUE(object->respondsToSelector("application:willContinueUserActivityWithType:"));
  EXPECT_TRUE(object->send(app_delegate_sel::willContinueUserActivity, std::string("NSUserActivityTypeBrowsingWeb")));
  EXPECT_TRUE(object->send(app_delegate_sel::delegateHandlesKey, std::string("appleScriptWindows")));
  EXPECT_FALSE(object->send(app_delegate_sel::delegateHandlesKey, std::string("orderedDocuments")));
  ASSERT_TRUE(object->respondsToSelector("application:continueUserActivity:restorationHandler:"));
  EXPECT_EQ(object->valueForKey("version"), velto::Value(ShellScripting::version()));
}

}  // namespace
