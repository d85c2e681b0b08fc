// A fixture for tests of the engine's vc_* functions: a started engine on a private folder, on
// virtual time, that a test can restart on the same folder, and the functions called by name for
// the default profile, each answered on a later turn of the main queue.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/vc_functions.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace engine::test {

class VcCallTest : public ::testing::Test {
 protected:
  // `folder` names the private data folder (the process id is added).
  explicit VcCallTest(std::string folder) : folder_(std::move(folder)) {}

  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    testing::reset();
    dir_ = std::filesystem::temp_directory_path() / (folder_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    restart();
  }
  void TearDown() override {
    foundation::RunLoop::main().runUntilIdle();
    vc_engine_set_event_sink(nullptr, nullptr);
    testing::reset();
    foundation::Clock::useRealTime();
    std::filesystem::remove_all(dir_);
  }
  // Starts the engine again on the same folder, as a relaunch would.
  void restart() {
    testing::reset();
    engine_ = testing::start({"Velto", "--user-data-dir=" + dir_.string()});
    ASSERT_TRUE(engine_);
    path_ = engine_->defaultProfile()->path();
  }
  // The function's answer for the default profile, parsed; null when it has none.
  velto::Value call(const char* name, const std::string& args) {
    auto fn = reinterpret_cast<vc_function>(dlsym(RTLD_DEFAULT, name));
    EXPECT_TRUE(fn) << name;
    if (!fn) return velto::Value();
    std::optional<std::string> reply;
    fn(path_.c_str(), args.c_str(), [](void* c, const char* t) { *static_cast<std::optional<std::string>*>(c) = t; },
       &reply);
    foundation::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(reply) << name;
    auto parsed = velto::parseJSON(reply.value_or(""));
    return parsed.ok() ? *parsed : velto::Value();
  }
  static velto::Value json(const std::string& text) { return velto::parseJSON(text).value(); }

  std::string folder_;
  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<ZozuvIzirEngine> engine_;
};

}  // namespace engine::test
