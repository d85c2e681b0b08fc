// The framework's single-line input: props reach its field, its field follows its size, its text
// takes the default text attributes after each change, secure entry swaps the field, and props
// the view manager's class names by key path are set where they point.
#include "platform/modules/text_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"

namespace modules {
namespace {

using velto::Value;

// A global, so the property accessors below, whose lambdas capture nothing, can read and set it.
bool testFlag = false;

// Each test gets a fresh runtime and one 300 by 200 root view under virtual time.
class TextInputTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // An empty module list: only the modules the runtime brings itself.
    runtime = std::make_unique<UIRuntime>(std::vector<ModuleClass>{});
    runtime->start();
    root = RootView::make("main", {}, appkit::NSRect::make(0, 0, 300, 200));
    rootTag = runtime->uiManager().registerRootView(root);
  }
  void TearDown() override {
    runtime.reset();
    VirtualTimeTest::TearDown();
  }
  // Mounts an input with tag 20 as the root's only child and returns it; a failed cast gives null,
  // which the tests assert against.
  std::shared_ptr<SinglelineTextInputView> input(Value::Object props) {
    UIManager& ui = runtime->uiManager();
    // These override any width or height the caller passed, so every input starts 200 by 24.
    props["width"] = 200;
    props["height"] = 24;
    // Later calls reach this view through tag 20.
    EXPECT_TRUE(ui.createView(20, "RCTSinglelineTextInputView", rootTag, props));
    ui.setChildren(rootTag, {20});
    // The create and the children take effect only in this mounting pass.
    ui.performMounting();
    return std::dynamic_pointer_cast<SinglelineTextInputView>(ui.viewForReactTag(20));
  }
  std::unique_ptr<UIRuntime> runtime;
  std::shared_ptr<RootView> root;
  int64_t rootTag = 0;
};

TEST_F(TextInputTest, TheFieldFollowsTheViewAndItsTextTakesTheDefaultAttributes) {
  auto view = input({{"text", "hello"}, {"color", "#ff0000"}, {"fontSize", 18}, {"borderWidth", 2},
                     {"placeholder", "Name"}});
  ASSERT_TRUE(view);
  auto field = view->backedTextInputView();
  // The field fills the view's 200 by 24 bounds.
  EXPECT_EQ(field->frame(), appkit::NSRect::make(0, 0, 200, 24));
  // A single "borderWidth" of 2 gives insets of 2 on all four sides.
  EXPECT_EQ(view->reactBorderInsets, (EdgeInsets{2, 2, 2, 2}));
  EXPECT_EQ(field->send(sel::placeholder), "Name");
  const TextAttributes& attributes = field->defaultTextAttributes();
  ASSERT_TRUE(attributes.font);
  EXPECT_EQ(attributes.font->pointSize(), 18);
  // Text set after the attributes takes them.
  runtime->uiManager().updateView(20, {{"text", "hello!"}});
  EXPECT_EQ(field->attributedStringValue(), appkit::NSAttributedString(u"hello!", attributes.textAttributes()));
  // A size change reaches the field only after a mounting pass: the width goes from 200 to 120.
  runtime->uiManager().updateView(20, {{"width", 120}});
  runtime->uiManager().performMounting();
  EXPECT_EQ(field->frame(), appkit::NSRect::make(0, 0, 120, 24));
}

TEST_F(TextInputTest, SecureEntrySwapsTheFieldKeepingItsText) {
  auto view = input({{"text", "hunter2"}});
  ASSERT_TRUE(view);
  auto plain = view->backedTextInputView();
  // Sets the flag by key, which swaps in the secure field.
  view->setValueForKey("useSecureTextField", Value(true));
  auto secure = view->backedTextInputView();
  EXPECT_EQ(secure->className(), "RCTUISecureTextField");
  EXPECT_EQ(secure->stringValue(), "hunter2");
  EXPECT_EQ(secure->superview(), view);
  EXPECT_EQ(plain->superview(), nullptr);
  // The new field's adapter reports to the same view.
  EXPECT_EQ(secure->delegateAdapter->textInputDelegate(), view);
  EXPECT_EQ(view->valueForKey("useSecureTextField"), Value(true));
  EXPECT_EQ(view->objectForKey("backedTextInputView"), secure);
}

TEST_F(TextInputTest, PropsTheManagersClassNamesAreSetAtTheirKeyPaths) {
  runtime::Class& manager = SinglelineTextInputViewManager::runtimeClass();
  // Declares "testFlag" as a BOOL prop whose value goes to the key path
  // "backedTextInputView.testFlag", so it is set on the field, not on the view.
  manager.classMethod(runtime::Selector<std::vector<std::string>()>("propConfig_testFlag"), [](runtime::Object&) {
    return std::vector<std::string>{"BOOL", "backedTextInputView.testFlag"};
  });
  // The field's class gains a "testFlag" property; its setter stores true only for a boolean true.
  UITextField::runtimeClass().property(
      "testFlag", [](const runtime::Object&) { return Value(testFlag); },
      [](runtime::Object&, const Value& v) { testFlag = v.isBool() && v.asBool(); });
  // The runtime reads the manager's definition when it starts.
  runtime->reload();
  // A fresh root and tag for the reloaded runtime.
  root = RootView::make("main", {}, appkit::NSRect::make(0, 0, 300, 200));
  rootTag = runtime->uiManager().registerRootView(root);
  // Reset so that the check below can only pass through the prop.
  testFlag = false;
  ASSERT_TRUE(input({{"testFlag", true}}));
  EXPECT_TRUE(testFlag);
  runtime->uiManager().updateView(20, {{"testFlag", Value()}});
  EXPECT_FALSE(testFlag) << "null takes it back to false";
}

}  // namespace
}  // namespace modules
