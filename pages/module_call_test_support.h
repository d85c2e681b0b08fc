// A fixture for the page engine modules' own tests: the engine stand-in started, settings in a
// private file, and module calls run through their tables as the UI runs them, waiting on the
// main loop (in virtual time) for replies that come back from other queues.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "pages/page_modules.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/user_defaults.h"
#include "platform/modules/promise.h"

namespace pages::testing {

class ModuleCallTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    foundation::UserDefaults::setStandardSuitePath(folder_ + "/defaults.json");
    engine::testing::recordCalls(true);
  }

  using Said = std::shared_ptr<std::optional<std::string>>;
  // Starts a call; what it says comes later (see `await`).
  Said begin(const std::string& domain, const std::string& name, const std::string& json,
             const std::string& profile = "") {
    auto said = std::make_shared<std::optional<std::string>>();
    modules::Promise promise([said](modules::Promise::Settlement s) {
      *said = s.resolved ? "ok " + (s.value.isString() ? s.value.asString() : std::string("<not text>"))
                         : s.code + " " + s.message;
    });
    pages::tableOf(domain)->run(name, profile, json, promise);
    return said;
  }
  // "ok <text>", "<code> <message>" or "unsettled" once the reply came (or two virtual seconds
  // passed on the main loop).
  std::string await(const Said& said) {
    idle();
    auto& loop = foundation::RunLoop::main();
    for (int i = 0; i < 200 && !said->has_value(); ++i) {
      loop.runUntil([said] { return said->has_value(); }, std::chrono::milliseconds(5));
      loop.advance(std::chrono::milliseconds(10));
    }
    return said->value_or("unsettled");
  }
  std::string call(const std::string& domain, const std::string& name, const std::string& json,
                   const std::string& profile = "") {
    return await(begin(domain, name, json, profile));
  }
  velto::Value okValue(const std::string& domain, const std::string& name, const std::string& json,
                       const std::string& profile = "") {
    std::string said = call(domain, name, json, profile);
    EXPECT_EQ(said.rfind("ok ", 0), 0u) << said;
    auto parsed = velto::parseJSON(said.size() > 3 ? said.substr(3) : "");
    return parsed.ok() ? *parsed : velto::Value();
  }
  // The JSON arguments of the engine functions called so far.
  std::vector<std::string> engineCalls(const std::string& function) {
    std::vector<std::string> out;
    for (const auto& c : engine::testing::calls())
      if (c.function == function) out.push_back(c.argsJSON);
    return out;
  }
  // A module instance's function beside "call", run as the UI runs it.
  velto::Value callFunction(const std::string& domain, const std::string& function, const velto::Value::Array& args) {
    auto module = pages::moduleMaker(domain)();
    auto definition = module->definition();
    const auto* found = definition.findFunction(function);
    EXPECT_TRUE(found) << domain << "." << function;
    return found ? found->call(args) : velto::Value();
  }
};

}  // namespace pages::testing
