// Command keys offered to the UI first: Enter, Escape, Tab and Backspace of an editing
// single-line or multi-line input reach the UI as key events when it declared them, and then do
// nothing else; keys it didn't declare do what the input does with them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/text_field.h"
#include "platform/modules/multiline_text_input.h"
#include "platform/modules/text_input.h"
#include "uikit-adaptations/adaptations_test_support.h"
#include "uikit-adaptations/command_keys.h"

namespace uikit::testing {
namespace {

// Each test mounts a text input, focuses it, posts key-downs through the shared application, and
// reads the UI events the input sent through takeEvents.
class CommandKeysTest : public AdaptationsTest {
 protected:
  // A focused input of the UI declaring these keys; answers its editor.
  appkit::TextViewRef editing(std::vector<std::string> keys, const std::string& text = "") {
    velto::Value::Array list;
    for (auto& k : keys) list.push_back(velto::Value(k));
    // Tag 40 is why single-line events read "40 onKeyDown".
    auto input = mount<modules::SinglelineTextInputView>(
        40, "RCTSinglelineTextInputView", {{"width", 200}, {"height", 24}, {"validKeysDown", list}, {"text", text}});
    if (!input) return nullptr;
    field = input->backedTextInputView();
    window->makeFirstResponder(field);
    idle();
    // The field editor the window attached when the field became first responder; it is the text
    // view that receives the commands.
    auto editor = field->currentEditor();
    // Puts the caret at the end of the text, so Backspace deletes the last character.
    if (editor) editor->setSelectedRange({editor->string().size(), 0});
    // Drops the events produced by mounting and focusing, so each assertion sees only the key's
    // own events.
    takeEvents();
    return editor;
  }
  void key(const std::string& characters, uint16_t keyCode, bool repeat = false) {
    // A key-down aimed at the test window, carrying the repeat flag; idle lets it be delivered and
    // dispatched.
    appkit::NSApplication::shared().postEvent(appkit::NSEvent::keyEvent(
        appkit::NSEventType::keyDown, {}, 0, 0, window->windowNumber(), {characters, characters, keyCode, repeat}));
    idle();
  }
  // False once editing ended, for example after an undeclared Enter or Escape in a single-line
  // field.
  bool stillEditing(const appkit::TextViewRef& editor) { return window->firstResponder() == editor; }
  std::shared_ptr<modules::UITextField> field;
};

TEST_F(CommandKeysTest, ADeclaredKeyGoesToTheUIAndTheFieldDoesNothingWithIt) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    const char* characters;
    uint16_t keyCode;
    bool offered;  // the UI gets the key
    bool editing;  // afterwards
  } cases[] = {
      {"Enter declared", {"Enter"}, "\r", 36, true, true},
      {"Enter not declared", {"Escape"}, "\r", 36, false, false},
      {"Escape declared", {"Escape"}, "\x1b", 53, true, true},
      {"Escape not declared", {}, "\x1b", 53, false, false},
      {"Tab declared", {"Tab"}, "\t", 48, true, true},
  };
  for (const auto& c : cases) {
    // Each case mounts a fresh input and unmounts it after, so tag 40 can be reused.
    auto editor = editing(c.keys, "text");
    ASSERT_TRUE(editor) << c.name;
    key(c.characters, c.keyCode);
    EXPECT_EQ(takeEvents(), c.offered ? std::vector<std::string>{"40 onKeyDown"} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(stillEditing(editor), c.editing) << c.name;
    // The text stays "text" in every case: a declared key is taken by the UI, and the undeclared
    // keys here end editing without inserting anything.
    EXPECT_EQ(field->stringValue(), "text") << c.name;
    unmountAll();
  }
}

TEST_F(CommandKeysTest, HeldEscapeReachesTheUIOnce) {
  auto editor = editing({"Escape"});
  ASSERT_TRUE(editor);
  key("\x1b", 53);
  // Two repeats after the first press; only the first press produces an event, and editing
  // continues because Escape's command never ran.
  key("\x1b", 53, true);
  key("\x1b", 53, true);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"40 onKeyDown"});
  EXPECT_TRUE(stillEditing(editor));
}

TEST_F(CommandKeysTest, BackspaceDeletesWhileThereIsTextAndReachesTheUIOnlyInAnEmptyInput) {
  auto editor = editing({"Backspace"}, "ab");
  ASSERT_TRUE(editor);
  key("\x7f", 51);
  // Two presses empty "ab" with no event; only the third press, in the empty input, is offered.
  key("\x7f", 51);
  EXPECT_EQ(editor->string(), "");
  EXPECT_TRUE(takeEvents().empty());
  key("\x7f", 51);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"40 onKeyDown"});
}

TEST_F(CommandKeysTest, NoKeyIsOfferedWhileComposingOrForACommandWithoutAKeyDown) {
  auto editor = editing({"Enter", "Escape"});
  ASSERT_TRUE(editor);
  // From a menu or an accessibility action: the current event is no key-down.
  movePointer({50, 50});
  // Called directly while the current event is not a key-down, so it returns false at the
  // event-type check.
  EXPECT_FALSE(command_keys::VeltoCommandKeyHandledByJS(field->delegateAdapter->textInputDelegate(), *editor,
                                                        "insertNewline:"));
  EXPECT_TRUE(takeEvents().empty());
  // An input method composing: the keys are its own.
  editor->setMarkedText("k", {1, 0});
  key("\x1b", 53);
  EXPECT_TRUE(takeEvents().empty());
}

// Same checks for the multi-line input, mounted with tag 50.
class MultilineCommandKeysTest : public CommandKeysTest {
 protected:
  // A focused multi-line input of the UI declaring these keys, the caret at the end of its text.
  std::shared_ptr<modules::UITextView> editingLines(std::vector<std::string> keys, const std::string& text = "",
                                                    bool blurOnSubmit = false) {
    velto::Value::Array list;
    for (auto& k : keys) list.push_back(velto::Value(k));
    auto input = mount<modules::MultilineTextInputView>(
        50, "RCTMultilineTextInputView",
        {{"width", 200}, {"height", 80}, {"validKeysDown", list}, {"text", text}, {"blurOnSubmit", blurOnSubmit}});
    if (!input) return nullptr;
    auto view = input->backedTextInputView();
    // Returns null when the text view refuses to become first responder.
    if (!window->makeFirstResponder(view)) return nullptr;
    idle();
    takeEvents();
    return view;
  }
};

TEST_F(MultilineCommandKeysTest, ADeclaredKeyGoesToTheUIAndAnUndeclaredOneDoesWhatTheInputDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool blurOnSubmit;
    const char* characters;
    uint16_t keyCode;
    std::vector<std::string> events;
    bool editing;  // afterwards
    const char* text;
  } cases[] = {
      {"Enter declared", {"Enter"}, false, "\r", 36, {"50 onKeyDown"}, true, "text"},
      {"Enter declared, submitting", {"Enter"}, true, "\r", 36, {"50 onKeyDown"}, true, "text"},
      {"Enter not declared", {"Escape"}, false, "\r", 36, {}, true, "text\n"},
      {"Enter not declared, submitting", {}, true, "\r", 36, {"50 onSubmitEditing"}, false, "text"},
      {"Escape declared", {"Escape"}, false, "\x1b", 53, {"50 onKeyDown"}, true, "text"},
      {"Escape not declared", {}, false, "\x1b", 53, {}, false, "text"},
      {"Tab declared", {"Tab"}, false, "\t", 48, {"50 onKeyDown"}, true, "text"},
      {"Tab not declared", {}, false, "\t", 48, {}, true, "text\t"},
  };
  for (const auto& c : cases) {
    auto view = editingLines(c.keys, "text", c.blurOnSubmit);
    ASSERT_TRUE(view) << c.name;
    key(c.characters, c.keyCode);
    EXPECT_EQ(takeEvents(), c.events) << c.name;
    EXPECT_EQ(stillEditing(view), c.editing) << c.name;
    EXPECT_EQ(view->string(), c.text) << c.name;
    unmountAll();
  }
}

TEST_F(MultilineCommandKeysTest, HeldEscapeReachesTheUIOnceAndBackspaceOnlyInAnEmptyInput) {
  auto view = editingLines({"Escape", "Backspace"}, "a\nb");
  ASSERT_TRUE(view);
  key("\x1b", 53);
  key("\x1b", 53, true);
  key("\x1b", 53, true);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"50 onKeyDown"});
  EXPECT_TRUE(stillEditing(view));

  // "a\nb" has three characters, so three presses empty it without events; the fourth press is
  // offered.
  for (int i = 0; i < 3; ++i) key("\x7f", 51);
  EXPECT_EQ(view->string(), "");
  EXPECT_TRUE(takeEvents().empty());
  key("\x7f", 51);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"50 onKeyDown"});
  EXPECT_TRUE(stillEditing(view));
}

TEST_F(MultilineCommandKeysTest, NoKeyIsOfferedWhileComposingOrForACommandWithoutAKeyDown) {
  auto view = editingLines({"Enter", "Escape", "Tab", "Backspace"});
  ASSERT_TRUE(view);
  auto delegate = view->delegateAdapter->textInputDelegate();
  ASSERT_TRUE(delegate);
  // From a menu or an accessibility action: the current event is no key-down.
  movePointer({50, 50});
  // Each command maps to a declared key, yet each is refused for lack of a key-down.
  for (const char* command : {"insertNewline:", "cancelOperation:", "insertTab:", "deleteBackward:"})
    EXPECT_FALSE(command_keys::VeltoCommandKeyHandledByJS(delegate, *view, command)) << command;
  EXPECT_TRUE(takeEvents().empty());
  // An input method composing: the keys are its own.
  view->setMarkedText("k", {1, 0});
  key("\x1b", 53);
  key("\t", 48);
  EXPECT_TRUE(takeEvents().empty());
}

TEST(CommandKeyNames, EachCommandNamesItsKey) {
  struct Case {
    const char* command;
    const char* key;
  } cases[] = {{"cancelOperation:", "Escape"},   {"insertNewline:", "Enter"},
               {"insertNewlineIgnoringFieldEditor:", "Enter"}, {"insertTab:", "Tab"},
               {"insertBacktab:", "Tab"},        {"deleteBackward:", "Backspace"},
               {"deleteForward:", ""},           {"moveUp:", ""}};
  // Commands outside the six mapped ones, such as deleteForward: and moveUp:, give "".
  for (const auto& c : cases) EXPECT_EQ(command_keys::keyNameOfCommand(c.command), c.key) << c.command;
}

}  // namespace
}  // namespace uikit::testing
