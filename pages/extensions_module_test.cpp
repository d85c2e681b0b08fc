// VeltoExtensions as the UI runs it: a reloaded UI hears again the install prompts it had not
// answered, each once, and an answered prompt is not sent again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/velto_host_facade.h"
#include "pages/module_call_test_support.h"
#include "platform/modules/ui_runtime.h"

namespace {

using velto::Value;

using ExtensionsModuleTest = pages::testing::ModuleCallTest;

TEST_F(ExtensionsModuleTest, AReloadedUIHearsTheUnansweredInstallPromptsOnce) {
  // Two prompts are pending, for the default profile "" and for Work, and are expected to be heard
  // in the order r1, r2.
  velto_host::PendingInstallPrompts().set("r1", json(R"({"requestId":"r1","profile":"","name":"Ruler"})"));
  velto_host::PendingInstallPrompts().set("r2", json(R"({"requestId":"r2","profile":"Work","name":"Notes"})"));
  modules::UIRuntime runtime{{modules::ModuleClass{"ExtensionsModule", pages::moduleMaker("extensions")}}};
  std::vector<std::string> heard;
  // Only installPrompt events on VeltoExtensions' "extensions" event are kept, recorded by
  // requestId.
  runtime.setEventSink([&](const std::string& module, const std::string& event, const Value& body) {
    if (module == "VeltoExtensions" && event == "extensions" && body["name"] == Value("extensions.installPrompt"))
      heard.push_back(body["data"]["requestId"].asString());
  });
  runtime.start();
  runtime.addListener("VeltoExtensions", "extensions");
  idle();
  EXPECT_THAT(heard, ::testing::ElementsAre("r1", "r2"));
  runtime.removeListeners("VeltoExtensions", "extensions");
  // Removing and re-adding the listener within the same runtime must not replay anything.
  runtime.addListener("VeltoExtensions", "extensions");
  idle();
  EXPECT_EQ(heard.size(), 2u) << "listening again within one instance sends nothing again";

  heard.clear();
  auto said = std::make_shared<std::optional<std::string>>();
  // The arguments are the call name, an empty second value and the JSON arguments as text. The
  // settlement leaves "ok", or the rejection message, in said.
  runtime.callAsync("VeltoExtensions", "call", {Value("resolveInstallPrompt"), Value(""),
                                                Value(R"({"requestId":"r1","accepted":false})")},
                    modules::Promise([said](modules::Promise::Settlement s) { *said = s.resolved ? "ok" : s.message; }));
  idle();
  EXPECT_EQ(said->value_or("unsettled"), "ok");
  EXPECT_EQ(engine::testing::resolvedInstallPrompts(), (std::vector<std::pair<std::string, bool>>{{"r1", false}}));

  // heard was cleared before this, so only what the reloaded UI hears is checked.
  runtime.reload();
  runtime.addListener("VeltoExtensions", "extensions");
  idle();
  EXPECT_THAT(heard, ::testing::ElementsAre("r2")) << "the answered prompt stays answered";
  runtime.stop();
  // The shared pending prompts are emptied so they don't reach later tests.
  velto_host::PendingInstallPrompts() = Value::Object{};
}

}  // namespace
