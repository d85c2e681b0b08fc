// The Edit menu's actions on the stand-in AppKit: undo and redo in a text field with an inline
// suggestion shown, copy and cut of the address field's full URL, and the paste that no
// responder takes, as the UI hears them.
#include <gmock/gmock.h>

#include "platform/appkit/application.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/text_view.h"
#include "platform/runtime/class.h"
#include "shell/focus/inline_completion.h"
#include "shell/focus/paste_refusal.h"
#include "shell/menus/menu_target.h"
#include "shell/menus/menus_test_support.h"

namespace menus::testing {
namespace {

using ::testing::ElementsAre;
using Action = runtime::Selector<void(const runtime::Id&)>;
// The same tag ties keepWhileTyping to the later complete call.
constexpr int64_t kTag = 7;

appkit::MenuItemRef itemAt(const std::vector<std::string>& path) { return appkit::testing::mainMenuItem(path); }

// A browser window whose first responder is a text view of the given class, with its own undo
// stack, placed in the window's content.
class MenuEditTest : public MenusTest {
 protected:
  void SetUp() override {
    MenusTest::SetUp();
    // InlineKeep and PasteRefusal keep process-wide state; resetting it lets each test start with
    // the responder not yet named.
    InlineKeep::resetForTesting();
    PasteRefusal::resetForTesting();
    // Registered so the events the UI hears can be taken as "onAppEvent" lines.
    runtime_.addListener("VeltoShell", "onAppEvent");
    window_ = openBrowser("w1");
  }
  void TearDown() override {
    InlineKeep::resetForTesting();
    // Clears the shown and full address so no later test copies the URL.
    FieldCopy::setTarget(std::nullopt, std::nullopt);
    PasteRefusal::resetForTesting();
    MenusTest::TearDown();
  }
  appkit::TextViewRef focusText(runtime::Class& cls, bool undoable = true) {
    auto view = std::make_shared<appkit::NSTextView>(cls);
    view->isFieldEditor = true;
    if (undoable) {
      view->allowsUndo = true;
      // With its own undo manager, Undo and Redo validate against this field's stack alone.
      view->ownUndoManager = appkit::NSUndoManager::make();
    }
    window_->contentView()->addSubview(view);
    // As first responder, the view is where the menu's edit actions land.
    window_->makeFirstResponder(view);
    return view;
  }
  // A subclass under InlineKeep's editor name, so InlineKeep treats the view as its editor.
  static runtime::Class& editorClass() { return runtime::Class::named(InlineKeep::kEditorClass, &appkit::NSTextView::runtimeClass()); }
  // The "pasteRefused" events the UI heard, each as reason and responder ("-" when absent).
  std::vector<std::string> refusals() {
    std::vector<std::string> out;
    // take() consumes the lines, so each call sees only events since the last one.
    for (const std::string& line : take("onAppEvent")) {
      velto::Value v = *velto::parseJSON(line);
      if (v["type"] != velto::Value("pasteRefused")) continue;
      const velto::Value& responder = v["responder"];
      out.push_back(v["reason"].asString() + " " + (responder.isString() ? responder.asString() : std::string("-")));
    }
    return out;
  }
  appkit::WindowRef window_;
};

TEST_F(MenuEditTest, UndoAndRedoSettleTheInlineSuggestionAndWorkOnRealTyping) {
  auto editor = focusText(editorClass());
  InlineKeep::install();
  editor->insertText("wea");
  InlineKeep::keepWhileTyping(kTag, true);
  ASSERT_EQ(InlineKeep::complete(editor, kTag, "wea", "ther"), 2);
  // "t" and "h" match the suggestion "ther", so the text stays "weather".
  editor->insertText("t");
  editor->insertText("h");
  ASSERT_EQ(editor->string(), "weather") << "the typing is kept inside the suggestion";

  auto undo = itemAt({"Edit", "Undo"});
  auto redo = itemAt({"Edit", "Redo"});
  ASSERT_TRUE(undo && redo);
  EXPECT_TRUE(MenuTarget::shared().validateMenuItem(undo));
  EXPECT_FALSE(MenuTarget::shared().validateMenuItem(redo)) << "nothing undone yet";
  EXPECT_EQ(undo->title, "Undo");

  // The kept "th" becomes real typing and the suggestion goes; undo then takes back that typing.
  ASSERT_TRUE(appkit::testing::chooseMenuItem(undo));
  EXPECT_EQ(editor->string(), "wea");
  EXPECT_TRUE(MenuTarget::shared().validateMenuItem(redo));
  ASSERT_TRUE(appkit::testing::chooseMenuItem(redo));
  EXPECT_EQ(editor->string(), "weath");
  // After redo the caret sits at the end of "weath", offset 5.
  EXPECT_EQ(editor->selectedRange(), (appkit::NSRange{5, 0}));
  ASSERT_TRUE(appkit::testing::chooseMenuItem(undo));
  // The second undo takes back the first typing of "wea", leaving nothing.
  ASSERT_TRUE(appkit::testing::chooseMenuItem(undo));
  EXPECT_EQ(editor->string(), "");
  EXPECT_FALSE(MenuTarget::shared().validateMenuItem(undo)) << "the field's stack is empty";
  EXPECT_TRUE(commands().empty()) << "a text undo is no command";

  // Closed-tab reopening never takes the undo from a text field.
  setState(R"({"undoReopensClosedTab": true})");
  editor->insertText("x");
  EXPECT_FALSE(MenuTarget::shared().validateMenuItem(redo)) << "fresh typing clears what could be redone";
  EXPECT_TRUE(MenuTarget::shared().validateMenuItem(undo));
  EXPECT_EQ(undo->title, "Undo");
  ASSERT_TRUE(appkit::testing::chooseMenuItem(undo));
  EXPECT_EQ(editor->string(), "");
  EXPECT_TRUE(commands().empty());
}

TEST_F(MenuEditTest, CopyAndCutPutTheFullURLOnlyWhileTheWholeShownTextIsSelected) {
  auto editor = focusText(editorClass());
  // Shown text "example.com" stands for the full URL given second.
  FieldCopy::setTarget("example.com", "https://example.com/a?b=1");
  struct Case {
    const char* name;
    const char* action;
    const char* text;
    appkit::NSRange selection;
    const char* pasteboard;  // what copy or cut left there
    const char* fieldAfter;
  };
  // "example.com" is 11 characters, so {0, 11} selects it all; {0, 7} selects part; "example.co"
  // no longer matches the shown text. Where the URL isn't used, the pasteboard keeps "before" and
  // the editor's own copy leaves it unchanged.
  const Case cases[] = {
      {"copy of the whole shown text", "copy:", "example.com", {0, 11}, "https://example.com/a?b=1", "example.com"},
      {"cut of the whole shown text", "cut:", "example.com", {0, 11}, "https://example.com/a?b=1", ""},
      {"copy of part of it", "copy:", "example.com", {0, 7}, "before", "example.com"},
      {"copy once the text was edited", "copy:", "example.co", {0, 10}, "before", "example.co"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appkit::NSPasteboard& board = appkit::NSPasteboard::generalPasteboard();
    board.clearContents();
    // Seeded so a case where nothing is written still shows a known value.
    board.setString("before", appkit::NSPasteboardTypeString);
    editor->setString(c.text);
    editor->setSelectedRange(c.selection);
    // Sent straight through the menu target with no sender, as a menu choice would be.
    MenuTarget::shared().send(Action{c.action}, nullptr);
    EXPECT_EQ(board.stringForType(appkit::NSPasteboardTypeString), std::optional<std::string>(c.pasteboard));
    EXPECT_EQ(editor->string(), c.fieldAfter);
  }
}

TEST_F(MenuEditTest, APasteNoResponderTakesIsReportedOnceWithTheResponderThenWithout) {
  runtime::Class& pasting = runtime::Class::named("MenuEditTestPastingView", &appkit::NSTextView::runtimeClass());
  // Methods are added only the first time, since the class outlives a single run.
  if (!pasting.ownMethod("paste:")) {
    pasting.method(Action{"paste:"}, [](runtime::Object& o, const runtime::Id&) { static_cast<appkit::NSTextView&>(o).insertText("pasted"); });
    pasting.method(Action{"pasteAsPlainText:"},
                   [](runtime::Object& o, const runtime::Id&) { static_cast<appkit::NSTextView&>(o).insertText("plain"); });
  }
  struct Case {
    const char* name;
    std::function<void()> focus;
    const char* action;
    std::vector<std::string> reported;
  };
  // The first refusal names the class; the second says "-" because the responder is named only
  // once per process, and SetUp resets that.
  const Case cases[] = {
      // The plain text view takes no paste at all.
      {"paste into a text view that can't", [&] { focusText(appkit::NSTextView::runtimeClass()); }, "paste:",
       {"refused NSTextView"}},
      {"again: the responder is named once per process", [&] { focusText(appkit::NSTextView::runtimeClass()); },
       "pasteAndMatchStyle:", {"refused -"}},
      {"an editor that pastes", [&] { focusText(pasting); }, "paste:", {}},
      {"match style falls back to plain text", [&] { focusText(pasting); }, "pasteAndMatchStyle:", {}},
      {"no text editor: nothing to tell", [&] {
         auto view = appkit::NSView::make(appkit::NSRect::make(0, 0, 10, 10));
         window_->contentView()->addSubview(view);
         window_->makeFirstResponder(view);
       },
       "paste:", {}},
      {"select all is no paste", [&] { focusText(appkit::NSTextView::runtimeClass()); }, "selectAll:", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.focus();
    MenuTarget::shared().send(Action{c.action}, nullptr);
    // Lets the events reach the UI before refusals() takes them.
    settle();
    EXPECT_EQ(refusals(), c.reported);
  }
  // Chosen from the menu, the match-style paste is reported as well.
  focusText(appkit::NSTextView::runtimeClass());
  ASSERT_TRUE(appkit::testing::chooseMenuItem(itemAt({"Edit", "Paste and Match Style"})));
  settle();
  // The responder was already named in the cases above, so the report shows "-".
  EXPECT_THAT(refusals(), ElementsAre("refused -"));
}

}  // namespace
}  // namespace menus::testing
