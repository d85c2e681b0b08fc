/*
 * Drives DialogsModule through a UIRuntime the way the UI does: it calls VeltoDialogs functions
 * asynchronously and runs the loop until idle before checking each Outcome. Modal answers are
 * queued beforehand with `answerNextModal`, while sheets stay pending until a test answers or
 * dismisses them. Windows are registered with the window manager by id so `windowId` lookups find
 * them. The services host is replaced wherever a test needs background or test-instance behaviour.
 */
#include "shell/services/dialogs_module.h"

#include <gmock/gmock.h>

#include <deque>

#include "platform/appkit/application.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/testing.h"
#include "platform/modules/ui_runtime.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_test_support.h"
#include "shell/windows/window_manager_testing.h"

namespace {

using ::testing::ElementsAre;
using services::testing::Outcome;
using velto::Value;

// Builds an object Value from name and value pairs, for comparing with settled results.
Value object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value::Object out;
  for (const auto& [k, v] : members) out.set(k, v);
  return Value(out);
}

class DialogsModuleTest : public services::testing::ServicesTest {
 protected:
  // The appkit test state is reset before the runtime starts, so no queued answer or modal left by
  // an earlier test is seen.
  void SetUp() override {
    ServicesTest::SetUp();
    appkit::testing::reset();
    runtime.start();
  }
  void TearDown() override {
    // Ends any shown-only sheet still pending, so its promise settles before the runtime stops.
    DialogsModule::dismissShownOnly(std::nullopt);
    loop().runUntilIdle();
    runtime.stop();
    appkit::testing::reset();
    ServicesTest::TearDown();
  }
  // Outcomes live in a deque, so references handed out earlier stay valid as later calls are
  // added.
  Outcome& call(const char* function, Value::Array args) {
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoDialogs", function, args, o.promise());
    loop().runUntilIdle();
    return o;
  }
  // Expects the call to settle within one idle run. That holds for modal and test answers, not for
  // sheets, which go through `call`.
  Value answer(const char* function, Value::Array args) {
    Outcome& o = call(function, std::move(args));
    EXPECT_TRUE(o.settled()) << function;
    return o.settled() ? o.settlement->value : Value();
  }
  // Registers a visible window under `id`, optionally miniaturized. It is kept in `windows` so it
  // outlives the test body.
  appkit::WindowRef window(const std::string& id, bool miniaturized = false) {
    auto w = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300),
                                    appkit::NSWindowStyleMask::titled | appkit::NSWindowStyleMask::miniaturizable);
    window_management::testing::registerWindow(id, w);
    w->makeKeyAndOrderFront(nullptr);
    if (miniaturized) w->miniaturize(nullptr);
    windows.push_back(w);
    return w;
  }
  // Keeps only the alerts among the pending modals, oldest first as the indexing below relies on.
  std::vector<std::shared_ptr<appkit::NSAlert>> pendingAlerts() {
    std::vector<std::shared_ptr<appkit::NSAlert>> out;
    for (const auto& m : appkit::testing::pendingModals())
      if (auto a = std::dynamic_pointer_cast<appkit::NSAlert>(m)) out.push_back(a);
    return out;
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<DialogsModule>("DialogsModule")}};
  std::deque<Outcome> outcomes;
  std::vector<appkit::WindowRef> windows;
};

TEST_F(DialogsModuleTest, ConfirmAnswersModallyOrRefusesWhatCannotBeShown) {
  // The queued first-button answer confirms the modal. The miniaturized window makes the
  // shown-only request unshown, and with no window the sheetOnly request is unavailable; neither
  // leaves an alert pending.
  appkit::testing::answerNextModal({appkit::NSAlertFirstButtonReturn, {}, false});
  EXPECT_EQ(answer("confirm", {Value::object()}), object({{"confirmed", Value(true)}, {"suppressed", Value(false)}}));
  window("mini", true);
  EXPECT_EQ(answer("confirm", {object({{"onlyIfShown", Value(true)}, {"windowId", Value("mini")}})}),
            object({{"confirmed", Value(false)}, {"suppressed", Value(false)}, {"unshown", Value(true)}}));
  EXPECT_EQ(answer("confirm", {object({{"sheetOnly", Value(true)}})}),
            object({{"confirmed", Value(false)}, {"suppressed", Value(false)}, {"unavailable", Value(true)}}));
  EXPECT_TRUE(pendingAlerts().empty());
}

// The window is on screen, so only the background hook can make this confirmation unshown.
TEST_F(DialogsModuleTest, ABackgroundInstanceShowsNoShownOnlyConfirmation) {
  window("w1");
  auto host = services::ServicesHost::current();
  host.background = [] { return true; };
  services::ServicesHost::install(host);
  EXPECT_EQ(answer("confirm", {object({{"onlyIfShown", Value(true)}, {"windowId", Value("w1")}})})["unshown"],
            Value(true));
}

TEST_F(DialogsModuleTest, ShownOnlySheetsAreDismissedByTheirKey) {
  window("w1");
  // Two shown-only sheets sit on w1, only the first with a key. The keyed dismissal settles just
  // that one, unconfirmed, and a keyless dismissal then ends the other with choice -1.
  auto& doorbell = call("confirm", {object({{"onlyIfShown", Value(true)}, {"windowId", Value("w1")},
                                            {"dismissKey", Value("peer-doorbell-7")}, {"suppression", Value("x")}})});
  auto& other = call("choose", {object({{"choices", Value(Value::Array{Value("A"), Value("B")})}, {"onlyIfShown", Value(true)},
                                        {"windowId", Value("w1")}})});
  ASSERT_EQ(pendingAlerts().size(), 2u);
  // The alert has a sheet window because w1 is on screen.
  EXPECT_TRUE(pendingAlerts()[0]->sheetWindow());
  EXPECT_FALSE(doorbell.settled());
  answer("dismissShownOnly", {Value("peer-doorbell-7")});
  ASSERT_TRUE(doorbell.settled());
  EXPECT_EQ(doorbell.settlement->value, object({{"confirmed", Value(false)}, {"suppressed", Value(false)}}));
  EXPECT_FALSE(other.settled());
  answer("dismissShownOnly", {Value()});
  ASSERT_TRUE(other.settled());
  EXPECT_EQ(other.settlement->value, object({{"choice", Value(-1)}}));
}

TEST_F(DialogsModuleTest, ChoiceButtonsKeysAndAnswers) {
  window("w1");
  // Choice 2 gets Escape and first responder, and `noDefault` clears button 0's key. Answering the
  // third button resolves choice 2.
  auto& chosen = call("choose", {object({{"choices", Value(Value::Array{Value("A"), Value("B"), Value("C")})},
                                         {"cancelChoice", Value(2)}, {"noDefault", Value(true)},
                                         {"windowId", Value("w1")}})});
  auto alerts = pendingAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_THAT(alerts[0]->buttons(), ElementsAre("A", "B", "C"));
  EXPECT_EQ(alerts[0]->keyEquivalentOf(0), "");
  EXPECT_EQ(alerts[0]->keyEquivalentOf(2), "\x1b");
  EXPECT_EQ(alerts[0]->initialFirstResponderButton, 2u);
  alerts[0]->answer(appkit::NSAlertThirdButtonReturn);
  loop().runUntilIdle();
  EXPECT_EQ(chosen.settlement->value, object({{"choice", Value(2)}}));

  // Out-of-range cancel choices leave button 0 its default Return key and set no first responder.
  for (int bad : {5, -1}) {
    call("choose", {object({{"choices", Value(Value::Array{Value("A")})}, {"cancelChoice", Value(bad)},
                            {"windowId", Value("w1")}})});
    auto a = pendingAlerts().back();
    EXPECT_EQ(a->keyEquivalentOf(0), "\r") << bad;
    EXPECT_FALSE(a->initialFirstResponderButton) << bad;
    a->answer(appkit::NSAlertFirstButtonReturn);
  }
  // A choose with no choices resolves -1 without showing an alert.
  EXPECT_EQ(answer("choose", {Value::object()}), object({{"choice", Value(-1)}}));
}

TEST_F(DialogsModuleTest, PromptsTrimTheTextAndBlankIsNull) {
  struct Case {
    std::string typed;
    long button;
    Value result;
  } cases[] = {{"  hello \n", appkit::NSAlertFirstButtonReturn, Value("hello")},
               {"   ", appkit::NSAlertFirstButtonReturn, Value()},
               {"text", appkit::NSAlertSecondButtonReturn, Value()}};
  for (const auto& c : cases) {
    appkit::testing::typeIntoNextAlertField(c.typed);
    appkit::testing::answerNextModal({c.button, {}, false});
    EXPECT_EQ(answer("prompt", {object({{"value", Value("start")}})}), c.result) << c.typed;
  }
}

TEST_F(DialogsModuleTest, PickersAnswerURLsOrNothing) {
  // Files come back as file URLs, and a cancelled pick as an empty array. The folder comes back as
  // a plain path, and a cancelled folder pick as null.
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"/tmp/a.txt", "/tmp/b.txt"}, false});
  EXPECT_EQ(answer("pickFiles", {}), Value(Value::Array{Value("file:///tmp/a.txt"), Value("file:///tmp/b.txt")}));
  appkit::testing::answerNextModal({appkit::NSModalResponseCancel, {}, false});
  EXPECT_EQ(answer("pickFiles", {}), Value(Value::Array{}));
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"/srv/folder"}, false});
  EXPECT_EQ(answer("pickFolder", {Value("/srv"), Value("Use")}), Value("/srv/folder"));
  appkit::testing::answerNextModal({appkit::NSModalResponseCancel, {}, false});
  EXPECT_TRUE(answer("pickFolder", {Value(), Value()}).isNull());
}

TEST_F(DialogsModuleTest, ATestInstanceAnswersFromItsPickFile) {
  auto host = services::ServicesHost::current();
  host.testInstance = [] { return true; };
  host.testFlag = [](const std::string& key) { return key == "appDialog"; };
  services::ServicesHost::install(host);
  // The two words set both fields, and the pick file is consumed by the answer.
  put(data + "/dialog.json.pick", "confirm, suppress\n");
  EXPECT_EQ(answer("confirm", {object({{"title", Value("Remove?")}})}),
            object({{"confirmed", Value(true)}, {"suppressed", Value(true)}}));
  EXPECT_FALSE(std::filesystem::exists(data + "/dialog.json.pick"));
  // dialog.json is written pretty-printed with sorted keys, hence the spaced "kind": "confirm".
  EXPECT_THAT(contents(data + "/dialog.json"), ::testing::HasSubstr("\"kind\": \"confirm\""));
  put(data + "/dialog.json.pick", "B");
  EXPECT_EQ(answer("choose", {object({{"choices", Value(Value::Array{Value("A"), Value("B")})}})}),
            object({{"choice", Value(1)}}));
  // 7 is outside a one-choice list, so the answer is -1.
  put(data + "/dialog.json.pick", "7");
  EXPECT_EQ(answer("choose", {object({{"choices", Value(Value::Array{Value("A")})}})}), object({{"choice", Value(-1)}}));
  put(data + "/dialog.json.pick", "");
  EXPECT_TRUE(answer("prompt", {Value::object()}).isNull());
  // Every answer came from the pick file, so no alert was ever shown.
  EXPECT_TRUE(pendingAlerts().empty());
}

}  // namespace
