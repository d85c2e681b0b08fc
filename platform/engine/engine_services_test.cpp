#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/vc_functions.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using velto::Value;

class EngineServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    testing::reset();
    dir_ = fs::temp_directory_path() / ("engine-services-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    restart();
  }
  void TearDown() override {
    foundation::RunLoop::main().runUntilIdle();
    testing::reset();
    foundation::Clock::useRealTime();
    fs::remove_all(dir_);
  }
  void restart() {
    testing::reset();
    engine_ = testing::start({"Velto", "--user-data-dir=" + dir_.string()});
    ASSERT_TRUE(engine_);
    path_ = engine_->defaultProfile()->path();
  }
  Value call(const char* name, const std::string& args) {
    auto fn = reinterpret_cast<vc_function>(dlsym(RTLD_DEFAULT, name));
    EXPECT_TRUE(fn) << name;
    std::optional<std::string> reply;
    fn(path_.c_str(), args.c_str(), [](void* c, const char* t) { *static_cast<std::optional<std::string>*>(c) = t; },
       &reply);
    foundation::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(reply) << name;
    auto parsed = velto::parseJSON(reply.value_or(""));
    return parsed.ok() ? *parsed : Value();
  }
  static Value json(const std::string& text) { return velto::parseJSON(text).value(); }

  fs::path dir_;
  std::string path_;
  std::shared_ptr<ZozuvIzirEngine> engine_;
};

TEST_F(EngineServicesTest, WhatARestartKeeps) {
  EXPECT_EQ(call("vc_passwords_add", R"({"origin":"https://a.com","username":"u","passwordHex":"7077"})"),
            json(R"({"ok":true})"));
  EXPECT_EQ(call("vc_passwords_add", R"({"origin":"https://a.com","username":"u","passwordHex":"zz"})")["error"],
            Value("bad arguments"));
  EXPECT_EQ(call("vc_passwords_reveal", R"({"origin":"https://a.com","username":"u"})")["password"], Value("pw"));
  call("vc_autofill_save_address", R"({"address":{"name":"Ann"}})");
  // Private sessions keep their own, in memory.
  call("vc_autofill_save_address", R"({"address":{"name":"Private"},"offTheRecord":true})");
  EXPECT_EQ(call("vc_autofill_addresses", R"({"offTheRecord":true})")["addresses"].asArray().size(), 1u);

  restart();
  auto addresses = call("vc_autofill_addresses", "{}")["addresses"];
  ASSERT_EQ(addresses.asArray().size(), 1u);
  EXPECT_EQ(addresses.asArray()[0]["name"], Value("Ann"));
  // Saved logins aren't written unencrypted: a restart doesn't have them.
  EXPECT_EQ(call("vc_passwords_list", "{}"), json(R"({"passwords":[]})"));
  for (const auto& entry : fs::directory_iterator(path_)) {
    std::ifstream in(entry.path());
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(contents.find("7077"), std::string::npos) << entry.path();
  }
}

TEST_F(EngineServicesTest, ExportMakesANewPrivateFileOnly) {
  call("vc_passwords_add", R"({"origin":"https://a.com","username":"u,\"q\"","passwordHex":"7077"})");
  std::string out = (dir_ / "export.csv").string();
  EXPECT_EQ(call("vc_passwords_export", velto::JSONText(Value::object({{"path", out}}))), json(R"({"status":"succeeded"})"));
  std::ifstream in(out);
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(contents, "url,username,password\n\"https://a.com\",\"u,\"\"q\"\"\",\"pw\"\n");
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // An existing file is never overwritten.
  EXPECT_EQ(call("vc_passwords_export", velto::JSONText(Value::object({{"path", out}}))), json(R"({"status":"failed"})"));
}

TEST_F(EngineServicesTest, DownloadCommandsChangeStateAndTellTheSink) {
  static std::vector<std::pair<std::string, std::string>> events;
  events.clear();
  vc_engine_set_event_sink([](void*, const char* n, const char* d) { events.emplace_back(n, d); }, nullptr);
  testing::addDownload(path_, json(R"({"id":"d1","state":"in_progress"})"));
  EXPECT_EQ(call("vc_downloads_command", R"({"id":"d1","command":"cancel"})"), json(R"({"ok":true})"));
  EXPECT_EQ(call("vc_downloads_command", R"({"id":"d2","command":"cancel"})")["error"], Value("no download with that id"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json(events[1].second)["download"]["state"], Value("cancelled"));
  EXPECT_EQ(json(events[1].second)["profile"], Value(path_));
}

}  // namespace
}  // namespace engine
