/*
 * Drives the bridge end to end. The fixture hosts ScriptingModule in a UI runtime, records every
 * "onScriptCommand" event, and plays the UI through setScriptState and replyToScript. Script
 * commands execute against the object model as the system would run them. The test loop's advance
 * triggers reply timeouts and the 10 s reading-notice throttle. SetUp resets the shared snapshot
 * so no test sees another's snapshot or notice time.
 */
#include "shell/control/shell_scripting.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "base/json.h"
#include "platform/modules/promise.h"
#include "platform/modules/ui_runtime.h"
#include "platform/scripting/script_command.h"
#include "shell/control/script_create_command.h"
#include "shell/control/script_profile.h"
#include "shell/control/script_tab.h"
#include "shell/control/script_window.h"
#include "shell/control/scripting_module.h"
#include "shell/control/shell_scripting_testing.h"
#include "shell/shell_test_support.h"

namespace {

using namespace std::chrono_literals;
using scripting::ScriptCommand;
using scripting::ScriptResult;
using velto::Value;

// Assumes the text parses to a JSON object; the tests only pass literals.
Value::Object parse(const std::string& text) { return velto::parseJSON(text)->asObject(); }

// Plays the scripting client and the UI: commands run against the object model as the system
// would run them; the UI hears "onScriptCommand" and answers through VeltoScripting.
class ShellScriptingTest : public shell::testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    record.attach(runtime);
    runtime.start();
    loop().runUntilIdle();
    // Runs after the runtime starts, so whatever startup pushed is cleared too.
    ShellScripting::testing::reset();
  }
  void listen() {
    // Until this runs, perform fails at once with "Velto isn't ready yet."
    runtime.addListener("VeltoScripting", "onScriptCommand");
    loop().runUntilIdle();
  }
  void push(const std::string& snapshot) {
    auto settled = std::make_shared<std::promise<void>>();
    auto done = settled->get_future();
    runtime.callAsync("VeltoScripting", "setScriptState", {Value(parse(snapshot))},
                      modules::Promise([settled](auto) { settled->set_value(); }));
    // Fails the test if setScriptState hasn't settled within 5 s.
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  }
  // The commands sent to the UI, reading notices left out.
  std::vector<Value::Object> sent() {
    std::vector<Value::Object> out;
    for (const auto& e : record.named("onScriptCommand"))
      if (e.body.asObject().find("command")->asString() != "reading") out.push_back(e.body.asObject());
    return out;
  }
  void answer(const std::string& id, std::optional<std::string> result, std::optional<std::string> error = std::nullopt) {
    // Absent result or error is passed as a null value. The loop then runs so the reply is handled
    // before the caller asserts.
    Value::Array args{Value(id), result ? Value(parse(*result)) : Value(), error ? Value(*error) : Value()};
    runtime.callAsync("VeltoScripting", "replyToScript", args, modules::Promise([](auto) {}));
    loop().runUntilIdle();
  }
  std::string idOf(const Value::Object& command) { return command.find("id")->asString(); }

  modules::UIRuntime runtime{{modules::ModuleClass::of<ScriptingModule>("ScriptingModule")}};
  shell::testing::EventRecord record;
};

TEST_F(ShellScriptingTest, ACommandBeforeTheUiListensFailsAtOnceAndSendsNothing) {
  ScriptCommand command;
  // No listener yet, so the command fails immediately with the generic error.
  command.execute([] { VeltoScriptTab("t1").handleReloadScriptCommand(); return ScriptResult{}; }, nullptr);
  EXPECT_TRUE(command.finished());
  EXPECT_EQ(command.errorNumber(), -10000);
  EXPECT_EQ(command.errorString(), "Velto isn't ready yet.");
  EXPECT_TRUE(sent().empty());
}

TEST_F(ShellScriptingTest, CommandsWaitForTheirOwnAnswerAndAnUnansweredOneTimesOut) {
  listen();
  ScriptCommand first(parse(R"({"javascript":"1+1"})")), second(parse(R"({"javascript":"2+2"})"));
  first.execute([] { VeltoScriptTab("t1").handleExecuteScriptCommand(); return ScriptResult{}; }, nullptr);
  second.execute([] { VeltoScriptTab("t2").handleExecuteScriptCommand(); return ScriptResult{}; }, nullptr);
  auto commands = sent();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(velto::JSONText(Value(commands[0])),
            "{\"command\":\"execute\",\"tabId\":\"t1\",\"code\":\"1+1\",\"id\":\"" + idOf(commands[0]) + "\"}");
  // substr(3) strips "as-"; for "as-7" n is 7, and the second command must be "as-8".
  int n = std::stoi(idOf(commands[0]).substr(3));
  EXPECT_EQ(idOf(commands[1]), "as-" + std::to_string(n + 1));
  answer(idOf(commands[1]), R"({"value":"4"})");
  // Answering the second leaves the first suspended, because each answer matches by id.
  EXPECT_FALSE(first.finished());
  ASSERT_TRUE(second.finished());
  EXPECT_EQ(std::get<std::string>(second.result()), "4");
  // Reaching 20 s fires the first command's timeout.
  loop().advance(20s);
  ASSERT_TRUE(first.finished());
  EXPECT_EQ(first.errorString(), "Velto didn't respond in time.");
  // Its id left the pending table at the timeout, so the result stays default.
  answer(idOf(commands[0]), R"({"value":"2"})");  // too late: ignored
  EXPECT_EQ(first.result(), ScriptResult{});
}

TEST_F(ShellScriptingTest, TheUisErrorOrRefusalFailsTheCommand) {
  listen();
  struct Case {
    std::optional<std::string> result, error;
    int number;
    std::string message;
  } cases[] = {
      {R"({"value":"x"})", "no such tab", -10000, "no such tab"},
      {R"({"refused":"javaScriptFromAppleEvents"})", std::nullopt, 12,
       "Executing JavaScript through AppleScript is turned off. To turn it on, from the menu bar, go to View > "
       "Developer > Allow JavaScript from Apple Events."},
  };
  for (const Case& c : cases) {
    ScriptCommand command(parse(R"({"javascript":"x"})"));
    command.execute([] { VeltoScriptTab("t").handleExecuteScriptCommand(); return ScriptResult{}; }, nullptr);
    // The command just executed is the last one sent.
    answer(idOf(sent().back()), c.result, c.error);
    ASSERT_TRUE(command.finished());
    EXPECT_EQ(command.errorNumber(), c.number);
    EXPECT_EQ(command.errorString(), c.message);
  }
  ScriptCommand missing;
  missing.execute([] { VeltoScriptTab("t").handleExecuteScriptCommand(); return ScriptResult{}; }, nullptr);
  // Without a "javascript" argument, the command fails with this message instead.
  EXPECT_EQ(missing.errorString(), "Missing the \u201cjavascript\u201d parameter.");
}

TEST_F(ShellScriptingTest, ReadsComeFromTheSnapshotAndTellTheUiOncePerTenSeconds) {
  listen();
  EXPECT_TRUE(VeltoScriptWindow::ordered().empty());
  push(R"({"windows":[{"id":"w1","title":"One","profileId":"p1","activeTabId":"nope",
                       "tabs":[{"id":"a","url":"https://a.example/","pinned":true}]},
                      {"id":"w1","title":"Copy"},
                      {"id":"w2","incognito":true,"profileId":"p1","activeTabId":"b","tabs":[{"id":"b","url":"u"}]}],
           "profiles":[{"id":"p1","name":"Personal"}]})");
  auto windows = VeltoScriptWindow::ordered();
  ASSERT_EQ(windows.size(), 3u);  // no native window is kept, so both of id w1 are listed
  EXPECT_EQ(windows[0].name(), "One");
  // "nope" names no tab of w1, yet the expected index is 0.
  EXPECT_EQ(windows[0].activeTabIndex(), 0);
  EXPECT_EQ(windows[0].activeProfile()->uniqueID(), "p1");
  // windows[2] is w2, the incognito window, which names p1 yet expects no profile.
  EXPECT_FALSE(windows[2].activeProfile());
  EXPECT_EQ(windows[2].URL(), "u");
  EXPECT_TRUE(VeltoScriptTab("b").isFocused());
  EXPECT_TRUE(VeltoScriptTab("a").isPinned());
  EXPECT_EQ(VeltoScriptTab("a").objectSpecifier()->container->uniqueID, "w1");
  EXPECT_FALSE(VeltoScriptTab("zz").objectSpecifier());
  // p1's windows are the first w1 and w2, holding tabs a and b. The copy of w1 names no profile.
  EXPECT_EQ(VeltoScriptProfile("p1").appleScriptTabs().size(), 2u);
  EXPECT_EQ(VeltoScriptProfile("p1").orderedIndex(), 1);
  // No native window is kept, so none counts as visible.
  EXPECT_FALSE(windows[0].isVisible());
  auto notices = [&] {
    loop().runUntilIdle();
    size_t count = 0;
    for (const auto& e : record.named("onScriptCommand"))
      if (e.body.asObject().find("id")->asString() == "reading") ++count;
    return count;
  };
  // Many reads within 10 s tell the UI once; a read 10 s after that tells it again.
  loop().advance(10s);
  size_t before = notices();
  VeltoScriptWindow("w1").name();
  VeltoScriptWindow("w1").name();
  EXPECT_EQ(notices(), before + 1);
  loop().advance(9s);
  VeltoScriptWindow("w1").name();
  // 9 s after that notice, still inside the window.
  EXPECT_EQ(notices(), before + 1);
  loop().advance(1s);
  VeltoScriptWindow("w1").name();
  // At exactly 10 s the throttle lets a second notice through.
  EXPECT_EQ(notices(), before + 2);
}

TEST_F(ShellScriptingTest, MakeSendsTheNewWindowOrTabAndRefusesOtherClasses) {
  listen();
  scripting::CreateCommand tab("tab", parse(R"({"URL":"https://x.example/"})"), std::nullopt);
  tab.execute([&] { VeltoScriptCreateCommand::perform(tab); return ScriptResult{}; }, nullptr);
  auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(velto::JSONText(Value(commands[0])),
            "{\"command\":\"newTab\",\"url\":\"https://x.example/\",\"id\":\"" + idOf(commands[0]) + "\"}");
  answer(idOf(commands[0]), R"({"tabId":"new"})");
  EXPECT_EQ(tab.result(), ScriptResult{});  // the snapshot doesn't hold the new tab yet

  push(R"({"windows":[{"id":"w9","tabs":[]}]})");
  // Inserts at index 2 relative to tab t, with w9 the only window in the snapshot.
  scripting::CreateCommand at("tab", {}, scripting::InsertionLocation{"VeltoScriptTab", "t", 2});
  at.execute([&] { VeltoScriptCreateCommand::perform(at); return ScriptResult{}; }, nullptr);
  commands = sent();
  EXPECT_EQ(commands.back().find("windowId")->asString(), "w9");
  EXPECT_EQ(commands.back().find("index")->asInt(), 2);

  scripting::CreateCommand window("window", parse(R"({"incognito":true})"), std::nullopt);
  window.execute([&] { VeltoScriptCreateCommand::perform(window); return ScriptResult{}; }, nullptr);
  answer(idOf(sent().back()), R"({"windowId":"w10"})");
  // The new window's specifier has no container, the windows key, and the id from the answer.
  EXPECT_EQ(std::get<scripting::ObjectSpecifier>(window.result()),
            (scripting::ObjectSpecifier{nullptr, "appleScriptWindows", "w10"}));

  scripting::CreateCommand other("document", {}, std::nullopt);
  other.execute([&] { VeltoScriptCreateCommand::perform(other); return ScriptResult{}; }, nullptr);
  // Classes other than window and tab fail with the generic error.
  EXPECT_EQ(other.errorNumber(), -10000);
  EXPECT_EQ(other.errorString(), "Velto can't make a new document.");
  loop().advance(20s);  // the unanswered one ends while its command still exists
  // Never answered, so it finishes through its timeout.
  EXPECT_TRUE(at.finished());
}

}  // namespace
