/*
 * Exercises the call table end to end: dispatch and typed-read failures with their exact wording,
 * reply writing with non-finite numbers, the engine reply error scan, forwarding to the engine,
 * repeated and dropped calls, and the assembled page modules with their events. Outcome records
 * what a promise settled to. The fixture's run makes one call, waits with idle for deferred work
 * and checks that the promise settled at most once. The reading handlers answer their argument
 * back, so each Kind is checked for both refusal and success.
 */
#include "pages/call_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "base/json.h"
#include "host/bridge_test_support.h"
#include "host/engine_bridge.h"
#include "host/velto_events.h"
#include "host/velto_services.h"
#include "pages/engine_call.h"
#include "pages/page_modules.h"
#include "platform/engine/engine_testing.h"
#include "platform/modules/ui_runtime.h"

namespace {

using pages::BadCallArgs;
using pages::CallArgs;
using pages::CallReply;
using pages::CallTable;
using velto::Value;

// The promise's callback captures this, so an Outcome must outlive every settlement of the
// promises it makes.
struct Outcome {
  std::optional<modules::Promise::Settlement> settlement;
  int settlements = 0;
  modules::Promise promise() {
    return modules::Promise([this](modules::Promise::Settlement s) {
      settlement = std::move(s);
      ++settlements;
    });
  }
  // "ok <text>" or "<code> <message>", or "unsettled".
  std::string said() const {
    if (!settlement) return "unsettled";
    if (settlement->resolved)
      return "ok " + (settlement->value.isString() ? settlement->value.asString() : "<not text>");
    return settlement->code + " " + settlement->message;
  }
};

template <typename T>
CallTable::Handler reading() {
  return [](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
    auto value = args->optional<T>("v");
    // Lists are rebuilt as a Value::Array element by element, because the reply takes a single
    // Value.
    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      Value::Array list;
      for (auto& s : args->required<T>("v")) list.emplace_back(s);
      reply.ok(Value(std::move(list)));
    } else if constexpr (std::is_same_v<T, std::vector<Value::Object>>) {
      Value::Array list;
      for (auto& o : args->required<T>("v")) list.emplace_back(o);
      reply.ok(Value(std::move(list)));
    } else {
      (void)value;
      reply.ok(Value(args->required<T>("v")));
    }
  };
}

CallTable testTable() {
  return CallTable(
      "history",
      {
          {"string", reading<std::string>()},
          {"boolean", reading<bool>()},
          {"number", reading<double>()},
          {"integer", reading<int64_t>()},
          {"object", reading<Value::Object>()},
          {"strings", reading<std::vector<std::string>>()},
          {"objects", reading<std::vector<Value::Object>>()},
          {"optional",
           [](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
             // An absent or null v answers -1, so a missing value can be told apart from a real
             // one.
             reply.ok(args->optional<int64_t>("v").value_or(-1));
           }},
          {"refuses", [](const auto&, const CallReply&) { throw BadCallArgs("url isn't http"); }},
          {"breaks", [](const auto&, const CallReply&) { throw std::runtime_error("the disk is full"); }},
          {"echoProfile",
           [](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) { reply.ok(args->profile()); }},
      });
}

class CallTableTest : public velto_host::testing::BridgeTest {
 protected:
  std::string run(const CallTable& table, const std::string& call, const std::string& json,
                  const std::string& profile = "") {
    Outcome outcome;
    table.run(call, profile, json, outcome.promise());
    // idle lets queued work run, so deferred answers arrive before the outcome is read.
    idle();
    // A second settlement would mean the handler answered twice.
    EXPECT_LE(outcome.settlements, 1);
    return outcome.said();
  }
};

// The unknown call is reported even for text that isn't JSON, because the name is checked first.
// Non-object tops, a trailing comma, empty text and invalid UTF-8 all fail the same way.
// 9223372036854775808 is 2^63, the first integer out of range.
TEST_F(CallTableTest, EveryFailureOfTheDispatchAndOfTheTypedReadsIsWordedExactly) {
  CallTable table = testTable();
  struct Case {
    const char* call;
    const char* json;
    const char* said;
  } cases[] = {
      {"nope", "{}", "ERR_UNKNOWN_CALL history.nope isn't a call"},
      {"nope", "not json", "ERR_UNKNOWN_CALL history.nope isn't a call"},
      {"string", "[]", "ERR_BAD_ARGS history.string: the arguments aren't a JSON object"},
      {"string", "null", "ERR_BAD_ARGS history.string: the arguments aren't a JSON object"},
      {"string", "3", "ERR_BAD_ARGS history.string: the arguments aren't a JSON object"},
      {"string", "\"{}\"", "ERR_BAD_ARGS history.string: the arguments aren't a JSON object"},
      {"string", "{\"v\": 1,}", "ERR_BAD_ARGS history.string: the arguments aren't a JSON object"},
      {"string", "", "ERR_BAD_ARGS history.string: the arguments aren't a JSON object"},
      {"string", "{\"v\": \"\xff\"}", "ERR_BAD_ARGS history.string: the arguments aren't a JSON object"},
      {"string", "{}", "ERR_BAD_ARGS history.string: v is missing"},
      {"string", "{\"v\": null}", "ERR_BAD_ARGS history.string: v is missing"},
      {"string", "{\"v\": 3}", "ERR_BAD_ARGS history.string: v isn't a string"},
      {"boolean", "{\"v\": 1}", "ERR_BAD_ARGS history.boolean: v isn't a boolean"},
      {"boolean", "{\"v\": \"true\"}", "ERR_BAD_ARGS history.boolean: v isn't a boolean"},
      {"number", "{\"v\": \"3\"}", "ERR_BAD_ARGS history.number: v isn't a number"},
      {"number", "{\"v\": true}", "ERR_BAD_ARGS history.number: v isn't a number"},
      {"integer", "{\"v\": 2.5}", "ERR_BAD_ARGS history.integer: v isn't an integer"},
      {"integer", "{\"v\": \"3\"}", "ERR_BAD_ARGS history.integer: v isn't an integer"},
      {"integer", "{\"v\": 9223372036854775808}", "ERR_BAD_ARGS history.integer: v isn't an integer"},
      {"integer", "{\"v\": 1e300}", "ERR_BAD_ARGS history.integer: v isn't an integer"},
      {"object", "{\"v\": []}", "ERR_BAD_ARGS history.object: v isn't an object"},
      {"strings", "{\"v\": [\"a\", 1]}", "ERR_BAD_ARGS history.strings: v isn't a list of strings"},
      {"strings", "{\"v\": \"a\"}", "ERR_BAD_ARGS history.strings: v isn't a list of strings"},
      {"objects", "{\"v\": [{}, []]}", "ERR_BAD_ARGS history.objects: v isn't a list of objects"},
      {"optional", "{\"v\": 0.5}", "ERR_BAD_ARGS history.optional: v isn't an integer"},
      {"refuses", "{}", "ERR_BAD_ARGS history.refuses: url isn't http"},
      {"breaks", "{}", "ERR_BAD_ARGS history.breaks: the disk is full"},
  };
  // The streamed call and JSON identify the failing case.
  for (const auto& c : cases) EXPECT_EQ(run(table, c.call, c.json), c.said) << c.call << " " << c.json;
}

// Numbers read as double are written with a fraction ("2.0"), integers without one. 2.0 is read as
// an integer, and the most negative int64, the lower bound, is accepted.
TEST_F(CallTableTest, ReadsOfTheRightKindAnswerTheirValue) {
  CallTable table = testTable();
  struct Case {
    const char* call;
    const char* json;
    const char* said;
  } cases[] = {
      {"string", "{\"v\": \"x\"}", "ok \"x\""},
      {"boolean", "{\"v\": false}", "ok false"},
      {"number", "{\"v\": 2}", "ok 2.0"},
      {"integer", "{\"v\": 2}", "ok 2"},
      {"integer", "{\"v\": 2.0}", "ok 2"},
      {"integer", "{\"v\": -9223372036854775808}", "ok -9223372036854775808"},
      {"object", "{\"v\": {\"a\": [1]}}", "ok {\"a\":[1]}"},
      {"strings", "{\"v\": []}", "ok []"},
      {"objects", "{\"v\": [{\"a\": 1}]}", "ok [{\"a\":1}]"},
      {"optional", "{}", "ok -1"},
      {"optional", "{\"v\": null}", "ok -1"},
      {"optional", "{\"v\": 7, \"other\": \"kept\"}", "ok 7"},
  };
  // Each case is run through the full dispatch, so the answers are the JSON text the UI would
  // receive.
  for (const auto& c : cases) EXPECT_EQ(run(table, c.call, c.json), c.said) << c.call << " " << c.json;
  // The profile reaches the handler exactly as the UI sent it.
  EXPECT_EQ(run(table, "echoProfile", "{}", "incognito-1"), "ok \"incognito-1\"");
}

// Every non-finite number, at any depth, becomes null, while finite ones like 0.25 are written
// unchanged.
TEST_F(CallTableTest, RepliesAreJSONTextWithNonFiniteNumbersAsNull) {
  auto reply = [](Value value) {
    Outcome outcome;
    CallReply(outcome.promise()).ok(value);
    return outcome.said();
  };
  double inf = std::numeric_limits<double>::infinity();
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(reply(Value()), "ok null");
  EXPECT_EQ(reply("bare"), "ok \"bare\"");
  EXPECT_EQ(reply(1.5), "ok 1.5");
  EXPECT_EQ(reply(inf), "ok null");
  EXPECT_EQ(reply(Value::Object{{"a", Value::Array{1, nan, Value::Object{{"b", -inf}, {"c", true}}}}, {"d", 0.25}}),
            "ok {\"a\":[1,null,{\"b\":null,\"c\":true}],\"d\":0.25}");
  // The NaN alone could be cleaned, but the invalid UTF-8 string keeps the value unwritable after
  // finite(), so the reply rejects.
  EXPECT_EQ(reply(Value::Array{std::string("\xc3\x28"), nan}), "ERR_BAD_REPLY the reply isn't JSON");
}

// Only the first key counts. Leading JSON whitespace is skipped, and the error value's own JSON
// text is the message, whatever its kind. Broken JSON after an error key gives a fixed message. An
// escaped key, a later key, an array, a bare string, empty text and a leading vertical tab are not
// failures.
TEST_F(CallTableTest, OnlyAReplyWhoseFirstKeyIsErrorIsAFailure) {
  using pages::EngineReplyError::message;
  struct Case {
    const char* reply;
    std::optional<std::string> message;
  } cases[] = {
      {" \t\r\n{ \n\"error\" \t: \"boom\"}", "boom"},
      {"{\"error\":3}", "3"},
      {"{\"error\":{\"why\":\"x\"}}", "{\"why\":\"x\"}"},
      {"{\"error\":null}", "null"},
      {"{\"error\": \"half", "the engine's reply isn't JSON"},
      {"{\"error\":1} trailing", "the engine's reply isn't JSON"},
      {"{\"ok\":true,\"error\":\"later\"}", std::nullopt},
      {"{\"\\u0065rror\":\"escaped\"}", std::nullopt},
      {"{\"errors\":1}", std::nullopt},
      {"[{\"error\":1}]", std::nullopt},
      {"\"error\"", std::nullopt},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"\x0b{\"error\":1}", std::nullopt},
  };
  // Each case compares the scanned message, or its absence, with the expected one.
  for (const auto& c : cases) EXPECT_EQ(message(c.reply), c.message) << c.reply;
}

// passing forwards the UI's JSON text unchanged and, unless the error key comes first, answers
// with the engine's text as it stands.
TEST_F(CallTableTest, ForwardedCallsReachTheEngineUnchangedAndAnswerFromItsReply) {
  CallTable table("zoom", {{"list", pages::EngineCall::passing("vc_zoom_list")},
                           {"loaded", pages::EngineCall::passingLoaded("vc_zoom_list")},
                           {"missing", pages::EngineCall::passing("vc_nope")},
                           {"built", [](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
                              Value::Object built{{"level", args->required<double>("level")}};
                              pages::EngineCall::passing("vc_zoom_list", args->profile(), built, reply);
                            }},
                           {"unwritable", [](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
                              pages::EngineCall::passing("vc_zoom_set", args->profile(),
                                                         Value::Object{{"level", std::nan("")}}, reply);
                            }}});
  // The error key comes second here, so this reply passes through as an ordinary answer.
  const std::string odd = " {\"levels\" : {\"a.test\": 1.50}, \"error\": \"not first\"}";
  engine::testing::replaceNextReply("vc_zoom_list", odd);
  EXPECT_EQ(run(table, "list", "{\"unread\": [1, 2]}"), "ok " + odd);
  auto calls = engine::testing::calls();
  ASSERT_FALSE(calls.empty());
  // The arguments reach the engine byte for byte, spacing included.
  EXPECT_EQ(calls.back().argsJSON, "{\"unread\": [1, 2]}");

  engine::testing::replaceNextReply("vc_zoom_list", "{\"error\":\"the profile is busy\",\"levels\":{}}");
  EXPECT_EQ(run(table, "list", "{}"), "ERR_ENGINE the profile is busy");
  engine::testing::replaceNextReply("vc_zoom_list", "{\"error\": [1");
  EXPECT_EQ(run(table, "list", "{}"), "ERR_ENGINE the engine's reply isn't JSON");
  // A function the engine lacks, a profile that isn't loaded for passingLoaded, and arguments that
  // can't be written each reject with their own text.
  EXPECT_EQ(run(table, "missing", "{}"), "ERR_ENGINE the engine has no vc_nope");
  EXPECT_EQ(run(table, "loaded", "{}", "never-loaded"), "ERR_ENGINE profile not loaded");
  // The prefix here is the engine function's name, not the table's domain and call.
  EXPECT_EQ(run(table, "unwritable", "{}"), "ERR_BAD_ARGS vc_zoom_set: the arguments aren't JSON");

  // built sends an object it made itself, written compactly, so the double 2 reaches the engine as
  // 2.0.
  EXPECT_EQ(run(table, "built", "{\"level\": 2}").rfind("ok {", 0), 0u);
  calls = engine::testing::calls();
  EXPECT_EQ(calls.back().argsJSON, "{\"level\":2.0}");
  // A refusal from required inside the handler gets the usual domain and call prefix.
  EXPECT_EQ(run(table, "built", "{}"), "ERR_BAD_ARGS zoom.built: level is missing");

  // A call answered through the engine services rejects their error text the same way.
  CallTable services("sites", {{"settings", [](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
                                  VeltoServices::siteSettings(args->profile(), args->required<std::string>("origin"),
                                                              reply.answering());
                                }}});
  // Only the next reply is replaced, so the second call gets the engine's own answer.
  engine::testing::replaceNextReply("vc_site_settings_get", "{\"error\":\"no origin like that\"}");
  EXPECT_EQ(run(services, "settings", "{\"origin\": \"https://a.test\"}"), "ERR_ENGINE no origin like that");
  EXPECT_EQ(run(services, "settings", "{\"origin\": \"https://a.test\"}"), "ok {}");
}

// The engine writes "error" first in every failure, so the cheap scan and the engine services'
// own reading of the parsed reply must agree on the engine's answers.
TEST_F(CallTableTest, TheScanAndTheEngineServicesAgreeOnTheEnginesReplies) {
  // The refused profile adds a failure that the engine reports itself.
  engine::testing::refuseProfile("refused");
  struct Case {
    std::string function;
    std::string profile;
    std::string args;
  } cases[] = {
      {"vc_zoom_list", "", "{}"},
      {"vc_zoom_list", "refused", "{}"},
      {"vc_site_settings_get", "", "{\"origin\": 5}"},
      {"vc_site_settings_get", "", "{\"origin\": \"https://a.test\"}"},
      {"vc_passwords_remove", "", "{}"},
      {"vc_nope", "", "{}"},
      {"vc_zoom_set", "", "{\"host\": \"a.test\", \"level\": \"big\"}"},
      {"vc_extensions_set_enabled", "", "{\"id\": \"none\", \"enabled\": true}"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> raw;
    // Each call goes once through the raw bridge for the scan, and once through the services,
    // which parse the reply.
    VeltoEngineBridge::call(c.function, c.profile, c.args, [&](std::optional<std::string> text) { raw = text; });
    std::optional<velto::Value::Object> parsed;
    auto args = velto::parseJSON(c.args);
    VeltoServices::call(c.function, c.profile, args->asObject(),
                        [&](velto::Value::Object reply) { parsed = std::move(reply); });
    // Both callbacks may run later, so the loop waits before comparing.
    idle();
    ASSERT_TRUE(raw && parsed) << c.function;
    // The scan should find an error exactly when the parsed reply has an "error" key.
    EXPECT_EQ(pages::EngineReplyError::message(*raw).has_value(), parsed->contains("error")) << *raw;
  }
}

TEST_F(CallTableTest, ARepeatedCallNameIsAFaultOfTheTable) {
  auto handler = [](const auto&, const CallReply& reply) { reply.ok(); };
  // The repeated name is caught while the table is built, before any call.
  EXPECT_THROW(CallTable("history", {{"a", handler}, {"a", handler}}), std::logic_error);
  CallTable table("history", {{"a", handler}, {"devOnly", handler}});
  // dropping returns a copy, so the original table still answers the dropped call.
  CallTable dropped = table.dropping({"devOnly"});
  EXPECT_EQ(run(dropped, "devOnly", "{}"), "ERR_UNKNOWN_CALL history.devOnly isn't a call");
  // A handler that calls ok() with no value answers null.
  EXPECT_EQ(run(dropped, "a", "{}"), "ok null");
  EXPECT_EQ(run(table, "devOnly", "{}"), "ok null");
}

TEST_F(CallTableTest, AModuleIsItsTableAndForwardsItsDomainsEventsToItsCurrentInstance) {
  std::vector<modules::ModuleClass> classes;
  for (const auto& module : pages::pageModules())
    classes.push_back({module.className, pages::moduleMaker(module.domain)});
  modules::UIRuntime runtime(classes);
  std::vector<std::string> events;
  runtime.setEventSink([&](const std::string& module, const std::string& event, const Value& body) {
    events.push_back(module + " " + event + " " + velto::JSONText(body));
  });
  runtime.start();

  std::map<std::string, std::vector<std::string>> seen;
  for (const auto& info : runtime.modules()) {
    // Framework views are not page modules and are left out of the count.
    if (modules::UIRuntime::isFrameworkView(info.name)) continue;
    std::vector<std::string> functions;
    for (const auto& f : info.functions) functions.push_back(f.name);
    // VeltoPasswords and VeltoAutofill have functions beside "call" (a new password or card
    // number travels on its own), VeltoEngine and VeltoTabs synchronous ones.
    if (info.name == "VeltoEngine")
      EXPECT_EQ(functions, (std::vector<std::string>{"call", "inputIdleSeconds"}));
    else if (info.name == "VeltoTabs")
      EXPECT_EQ(functions, (std::vector<std::string>{"call", "prepareTransfer", "releaseTransfer", "claimLaunchTab",
                                                     "revealTab", "dropTabReveals", "claimTabPress", "dropTabPress",
                                                     "setTabsInSplits", "setNativeTabSwitch", "revealOffered",
                                                     "discardOffered"}));
    else if (info.name == "VeltoPasswords")
      EXPECT_EQ(functions, (std::vector<std::string>{"call", "save", "update"}));
    else if (info.name == "VeltoAutofill")
      EXPECT_EQ(functions, (std::vector<std::string>{"call", "saveCard"}));
    else
      EXPECT_EQ(functions, std::vector<std::string>{"call"}) << info.name;
    seen[info.name] = info.events;
  }
  // Eighteen page modules are expected, and only some of them declare their domain as an event.
  ASSERT_EQ(seen.size(), 18u);
  EXPECT_EQ(seen["VeltoContentBlocker"], std::vector<std::string>{"contentBlocker"});
  EXPECT_EQ(seen["VeltoWebKit"], std::vector<std::string>{"webKit"});
  // Autofill declares no events, and no sender is registered for its domain.
  EXPECT_TRUE(seen["VeltoAutofill"].empty());
  EXPECT_FALSE(VeltoEvents::listens("autofill"));

  Outcome unknown;
  // An unknown call name is answered through the runtime's full module path as well.
  runtime.callAsync("VeltoHistory", "call", {"search", "", "{}"}, unknown.promise());
  idle();
  EXPECT_EQ(unknown.said(), "ERR_UNKNOWN_CALL history.search isn't a call");

  runtime.addListener("VeltoHistory", "history");
  VeltoEvents::emit("history.changed", Value::Object{{"n", 1}});
  // An event emitted without data arrives with an empty object.
  VeltoEvents::emit("history.cleared");
  // The reload creates a new instance whose onCreate makes it the sender, and its listener has to
  // be added again.
  runtime.reload();
  runtime.addListener("VeltoHistory", "history");
  VeltoEvents::emit("history.changed", Value::Object{{"n", 2}});
  runtime.stop();
  // This event comes after stop, and the expected list shows it is never delivered.
  VeltoEvents::emit("history.changed", Value::Object{{"n", 3}});
  EXPECT_EQ(events, (std::vector<std::string>{
                        "VeltoHistory history {\"name\":\"history.changed\",\"data\":{\"n\":1}}",
                        "VeltoHistory history {\"name\":\"history.cleared\",\"data\":{}}",
                        "VeltoHistory history {\"name\":\"history.changed\",\"data\":{\"n\":2}}",
                    }));
}

}  // namespace
