// VeltoTranslate as the UI calls it, over the real Apertium English to Spanish pair.
#include "shell/translation/translate_module.h"

#include <gtest/gtest.h>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/window.h"
#include "platform/modules/ui_runtime.h"
#include "shell/translation/translation_sessions.h"

namespace translation {
namespace {

class TranslateModuleTest : public appkit::AppKitFixture {
 protected:
  // Resets the shared translation state before the runtime starts, so no sessions, memo or open
  // owners carry over between tests.
  void SetUp() override {
    AppKitFixture::SetUp();
    TranslationSessions::testing::reset();
    runtime.start();
  }
  // The runtime is stopped before the reset, so no module call is still using the state being
  // cleared.
  void TearDown() override {
    runtime.stop();
    TranslationSessions::testing::reset();
    AppKitFixture::TearDown();
  }
  // Pumps the main run loop while it waits. The module's `onMain` work runs on the main queue, so
  // the call could not settle otherwise. It gives up after 60 seconds and then returns an empty
  // settlement.
  modules::Promise::Settlement call(const char* function, velto::Value::Array args) {
    std::optional<modules::Promise::Settlement> got;
    runtime.callAsync("VeltoTranslate", function, args, modules::Promise([&](modules::Promise::Settlement s) {
                        got = std::move(s);
                        foundation::RunLoop::main().wake();
                      }));
    foundation::RunLoop::main().runUntil([&] { return got.has_value(); }, std::chrono::seconds(60));
    EXPECT_TRUE(got) << function;
    return got.value_or(modules::Promise::Settlement{});
  }
  modules::UIRuntime runtime{{modules::ModuleClass::of<TranslateModule>("TranslateModule")}};
};

TEST_F(TranslateModuleTest, NamesDetectionAndStatus) {
  ASSERT_TRUE(TranslateModule::available());
  EXPECT_EQ(runtime.callSync("VeltoTranslate", "languageName", {"es"}), velto::Value("Spanish"));
  // An unknown identifier is echoed back rather than rejected.
  EXPECT_EQ(runtime.callSync("VeltoTranslate", "languageName", {"qqq"}), velto::Value("qqq"));
  EXPECT_EQ(call("detect", {"El perro de mi vecino ladra todas las noches cuando pasa el tren por el pueblo."}).value,
            velto::Value("es"));
  EXPECT_EQ(call("detect", {""}).value, velto::Value(nullptr));
  struct Case {
    const char* source;
    const char* target;
    const char* status;
  };
  // Expects the test machine to have the English to Spanish pair installed, English to Catalan
  // only available, and English to German unknown.
  for (const Case& c : {Case{"en", "es", "installed"}, Case{"en", "ca", "supported"}, Case{"en", "de", "unsupported"}})
    EXPECT_EQ(call("status", {c.source, c.target}).value, velto::Value(c.status)) << c.source << ">" << c.target;
}

TEST_F(TranslateModuleTest, TheDownloadPromptAsksInAWindowAndLeavesNothingBehind) {
  // With no visible window the prompt cannot ask, and the call rejects with the no-window text.
  auto refused = call("prepare", {"en", "ca"});
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.message, "no window to ask in");

  // Neither key nor main: the first visible window hosts the ask.
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), appkit::NSWindowStyleMask::titled);
  window->orderFront(nullptr);
  size_t before = window->contentView()->subviews().size();
  // The Catalan pair is not installed, so the prompt rejects with the package it needs.
  auto ask = call("prepare", {"en", "ca"});
  EXPECT_FALSE(ask.resolved);
  EXPECT_EQ(ask.message, "To translate from English to Catalan, install the package apertium-eng-cat");
  // An installed pair resolves without asking.
  EXPECT_TRUE(call("prepare", {"en", "es"}).resolved);
  // The prompt removed every view it added to the window.
  EXPECT_EQ(window->contentView()->subviews().size(), before);
}

TEST_F(TranslateModuleTest, BlocksAndListsTranslateForOpenOwners) {
  // Cancelling an owner that was never opened still resolves.
  EXPECT_TRUE(call("cancel", {"never opened"}).resolved);
  using velto::Value;
  Value::Array blocks = {Value(Value::Array{"The dog is big."}), Value(Value::Array{"I have a ", "red car", "."})};
  // The owner is not open yet, so each block answers null and nothing is sent.
  EXPECT_EQ(call("translateBlocks", {"en", "es", blocks, "tab"}).value,
            Value(Value::Array{nullptr, nullptr}));
  EXPECT_TRUE(call("open", {"tab"}).resolved);
  auto answer = call("translateBlocks", {"en", "es", blocks, "tab"}).value;
  EXPECT_EQ(answer.asArray().at(0), Value(Value::Array{"El perro es grande."}));
  // A block of three pieces comes back as three pieces, whatever their text.
  EXPECT_EQ(answer.asArray().at(1).asArray().size(), 3u);
  EXPECT_EQ(call("translate", {"en", "es", Value::Array{"The cat.", "Good morning."}}).value,
            Value(Value::Array{"El gato.", "Buenos días."}));
  // The German pair is not installed, so list translation rejects with the service's error.
  auto failed = call("translate", {"en", "de", Value::Array{"The cat."}});
  EXPECT_FALSE(failed.resolved);
  EXPECT_NE(failed.message.find("not installed"), std::string::npos);
}

}  // namespace
}  // namespace translation
