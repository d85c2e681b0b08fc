#include "pages/input_source_keys.h"

#include <gtest/gtest.h>

#include "platform/appkit/event.h"
#include "platform/runtime/class.h"

namespace {

appkit::EventRef key(uint16_t code) {
  appkit::NSEvent::KeyFields fields;
  fields.keyCode = code;
  return appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {0, 0}, 0, 0, 0, fields);
}

TEST(InputSourceKeysTest, EisuAndKanaGoToTheInputSystemOnlyWhereItHandlesThem) {
  using namespace pages::InputSourceKeys;
  // No text input context with the key-binding method: nothing is consumed.
  if (!runtime::Class::named("NSTextInputContext")) {
    EXPECT_FALSE(consumeForWebKitTab(key(102)));
    EXPECT_EQ(takeWebKitTabKeys(), 0);
  }
  static std::vector<uint16_t> handed;
  runtime::Class* context = runtime::Class::named("NSTextInputContext");
  if (!context) context = &runtime::Class::define("NSTextInputContext", &runtime::Object::rootClass());
  context->classMethod(runtime::Selector<bool(const appkit::EventRef&)>{"processInputKeyBindings:"},
                       [](runtime::Object&, const appkit::EventRef& event) {
                         handed.push_back(event->keyCode());
                         return false;  // what it answers doesn't matter
                       });
  EXPECT_FALSE(consume(key(0)));
  EXPECT_FALSE(consume(key(103)));
  EXPECT_TRUE(consumeForWebKitTab(key(102)));
  EXPECT_TRUE(consumeForWebKitTab(key(102)));
  EXPECT_TRUE(consume(key(104)));  // a UI text view's key isn't a WebKit tab's
  EXPECT_EQ(handed, (std::vector<uint16_t>{102, 102, 104}));
  EXPECT_EQ(takeWebKitTabKeys(), 2);
  EXPECT_EQ(takeWebKitTabKeys(), 0);
}

}  // namespace
