// A fixture for the page engine modules' own tests: the engine stand-in started, settings in a
// private file, and module calls run through their tables as the UI runs them, waiting on the
// main loop (in virtual time) for replies that come back from other queues. Beside it, the call
// start and reply reading that fixtures with other waits share, and a WebKit side without data.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "pages/page_modules.h"
#include "pages/webkit_side.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/user_defaults.h"
#include "platform/modules/promise.h"

namespace pages::testing {

// What a call said once it settled: "ok <text>" or "<code> <message>".
using Said = std::shared_ptr<std::optional<std::string>>;

// Starts a call through the domain's table as the UI makes it; what it says comes later.
inline Said startCall(const std::string& domain, const std::string& name, const std::string& profile,
                      const std::string& json) {
  auto said = std::make_shared<std::optional<std::string>>();
  modules::Promise promise([said](modules::Promise::Settlement s) {
    *said = s.resolved ? "ok " + (s.value.isString() ? s.value.asString() : std::string("<not text>"))
                       : s.code + " " + s.message;
  });
  pages::tableOf(domain)->run(name, profile, json, promise);
  return said;
}

// The value of what an answered call said; a failure (and null) for anything but "ok <JSON>".
inline velto::Value okValueOf(const std::string& said) {
  EXPECT_EQ(said.rfind("ok ", 0), 0u) << said;
  auto parsed = velto::parseJSON(said.size() > 3 ? said.substr(3) : "");
  return parsed.ok() ? *parsed : velto::Value();
}

// The WebKit side of a process whose hub never started: no settings, allowances or data, every
// completion at once. Tests override the answers they look at.
class NoWebKitData : public WebKitSide {
 public:
  bool hubStarted() const override { return false; }
  void resolvePermission(const std::string&, const std::string&, bool) override {}
  void resolveExternalApp(const std::string&, bool, bool) override {}
  void downloadCommand(const std::string&, const std::string&) override {}
  velto::Value::Array externalAppAllowances(const std::string&) override { return {}; }
  void removeExternalAppAllowance(const std::string&, const std::string&, const std::string&) override {}
  void siteSettings(const std::string&, const std::string&, std::function<void(velto::Value::Object)> done) override {
    done({});
  }
  void setSiteSetting(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void clearSiteData(const std::string&, const std::string&, std::function<void(velto::Value::Object)> done) override {
    done({});
  }
  void prepareTransfer(const std::string&) override {}
  void releaseTransfer(const std::string&) override {}
  void clearBrowsingData(const std::string&, const std::vector<std::string>&, double,
                         std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  std::string storeIdentifier(const std::string&) override { return "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"; }
  bool storeOnDisk(const std::string&) override { return false; }
  void forgetNotifications(const std::string&) override {}
  void deleteProfileData(const std::string&, std::function<void(bool)> done) override { done(true); }
};

class ModuleCallTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    foundation::UserDefaults::setStandardSuitePath(folder_ + "/defaults.json");
    engine::testing::recordCalls(true);
  }

  using Said = pages::testing::Said;
  // Starts a call; what it says comes later (see `await`).
  Said begin(const std::string& domain, const std::string& name, const std::string& json,
             const std::string& profile = "") {
    return startCall(domain, name, profile, json);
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
    return okValueOf(call(domain, name, json, profile));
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
