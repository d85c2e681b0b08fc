/*
 * Drives ConfigModule through a UIRuntime as the UI would, counting "onChange" events through an
 * event sink. It checks readFile's name filter and stamps, that watching resolves and reports
 * edits again after a reload, and what writeSchemas resolves with or rejects.
 */
#include "shell/services/config_module.h"

#include <gmock/gmock.h>

#include <deque>

#include "platform/modules/ui_runtime.h"
#include "shell/services/config_watcher.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_test_support.h"

namespace {

using services::testing::Outcome;
using velto::Value;
namespace fs = std::filesystem;

class ConfigModuleTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // Counts onChange only, whatever the module name or payload.
    runtime.setEventSink([this](const std::string&, const std::string& event, const Value&) {
      if (event == "onChange") ++changes;
    });
    runtime.start();
    runtime.addListener("VeltoConfig", "onChange");
  }
  void TearDown() override {
    runtime.stop();
    loop().runUntilIdle();
    // The watcher is process-wide, so it is stopped here or its watches and callback would reach
    // the next test.
    services::ConfigWatcher::shared().stop();
    ServicesTest::TearDown();
  }
  Value read(const char* name) { return runtime.callSync("VeltoConfig", "readFile", {Value(name)}); }
  std::string call(const char* function, Value::Array args) {
    // A deque keeps earlier Outcome references valid as new ones are added.
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoConfig", function, args, o.promise());
    // Waits up to ten seconds for settlement, then returns the answer, such as "resolved" or an
    // error code.
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10))) << function;
    return o.answer();
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<ConfigModule>("ConfigModule")}};
  std::deque<Outcome> outcomes;
  int changes = 0;
};

TEST_F(ConfigModuleTest, ReadsOnlyReadableNamesAndStampsOnlyHooks) {
  put(config + "/config.json", "{\"a\":1}");
  put(config + "/themes/night.json", "{}");
  put(config + "/other.json", "{}");
  EXPECT_EQ(read("config.json")["text"], Value("{\"a\":1}"));
  EXPECT_FALSE(read("config.json").asObject().contains("stamp"));
  EXPECT_EQ(read("themes/night.json")["status"], Value("ok"));
  // Every refused name, including one that climbs out of the folder, gets the bare "unreadable"
  // record.
  for (const char* refused : {"other.json", "Config.json", "themes/../config.json", "../config/config.json"})
    EXPECT_EQ(read(refused), Value(Value::Object{{"status", Value("unreadable")}})) << refused;
  // hooks.json is stamped even when it is missing.
  EXPECT_EQ(read("hooks.json"), Value(Value::Object{{"status", Value("missing")}, {"stamp", Value("missing")}}));
}

TEST_F(ConfigModuleTest, WatchResolvesAndAnEditSendsOnChangeUntilReload) {
  fs::create_directories(config);
  // Resolution means the watches are in place, so the write below is seen.
  EXPECT_EQ(call("watch", {Value(Value::Array{Value("config.json")})}), "resolved");
  put(config + "/config.json", "{}");
  ASSERT_TRUE(loop().runUntil([&] { return changes > 0; }, std::chrono::seconds(10)));

  // A reload destroys the instance, which stops the watcher: the new one hears nothing until it watches.
  runtime.reload();
  // The new instance needs its own listener before its events are counted.
  runtime.addListener("VeltoConfig", "onChange");
  loop().runUntilIdle();
  int before = changes;
  EXPECT_EQ(call("watch", {Value(Value::Array{Value("config.json")})}), "resolved");
  put(config + "/config.json", "{\"b\":2}");
  ASSERT_TRUE(loop().runUntil([&] { return changes > before; }, std::chrono::seconds(10)));
}

TEST_F(ConfigModuleTest, WriteSchemasResolvesWithThePathsOrRejects) {
  Outcome& o = outcomes.emplace_back();
  runtime.callAsync("VeltoConfig", "writeSchemas",
                    {Value(Value::Object{{"config.schema.json", Value("{}")}, {"x.json", Value("{}")}})}, o.promise());
  ASSERT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10)));
  // "x.json" is not a schema name and is dropped, leaving one written path.
  EXPECT_EQ(o.settlement->value, Value(Value::Array{Value(data + "/config-schema/config.schema.json")}));
  // An empty map writes nothing and still resolves.
  EXPECT_EQ(call("writeSchemas", {Value(Value::Object{})}), "resolved");

  fs::remove_all(data + "/config-schema");
  // A file where the schema folder goes makes creating it fail, and that WriteError reaches the UI
  // as ERR_WRITE_SCHEMAS.
  put(data + "/config-schema", "a file where the folder goes");
  EXPECT_EQ(call("writeSchemas", {Value(Value::Object{{"theme.schema.json", Value("{}")}})}), "ERR_WRITE_SCHEMAS");
}

}  // namespace
