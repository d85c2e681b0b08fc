#include "pages/input_source_keys.h"

#include <gtest/gtest.h>

#include "pages/input_source_keys_test_support.h"
#include "platform/runtime/class.h"

namespace {

using pages::testing::keyDown;

TEST(InputSourceKeysTest, EisuAndKanaGoToTheInputSystemOnlyWhereItHandlesThem) {
  using namespace pages::InputSourceKeys;
  // No text input context with the key-binding method: nothing is consumed.
  if (!runtime::Class::named("NSTextInputContext")) {
    EXPECT_FALSE(consumeForWebKitTab(keyDown(102)));
    EXPECT_EQ(takeWebKitTabKeys(), 0);
  }
  // The handling answers false: what it answers doesn't matter.
  std::vector<uint16_t>& handed = pages::testing::keyBindingsHandled();
  handed.clear();
  EXPECT_FALSE(consume(keyDown(0)));
  EXPECT_FALSE(consume(keyDown(103)));
  EXPECT_TRUE(consumeForWebKitTab(keyDown(102)));
  EXPECT_TRUE(consumeForWebKitTab(keyDown(102)));
  EXPECT_TRUE(consume(keyDown(104)));  // a UI text view's key isn't a WebKit tab's
  EXPECT_EQ(handed, (std::vector<uint16_t>{102, 102, 104}));
  EXPECT_EQ(takeWebKitTabKeys(), 2);
  EXPECT_EQ(takeWebKitTabKeys(), 0);
}

}  // namespace
