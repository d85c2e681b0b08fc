// The plain-text paste editor as the field editor of the UI's single-line inputs: which editor a
// field edits with, how the UI's pasted types reach it, and its undo history per editing period.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/pasteboard.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/undo_manager.h"
#include "platform/modules/text_input.h"
#include "uikit-adaptations/adaptations_test_support.h"
#include "uikit-adaptations/field_editor.h"
#include "uikit-adaptations/plain_paste_editor.h"

namespace uikit::testing {
namespace {

using appkit::TextViewRef;
using modules::UITextField;

class FieldEditorTest : public AdaptationsTest {
 protected:
  // A single-line input of the UI with these props, mounted in the root.
  std::shared_ptr<UITextField> input(int64_t tag, velto::Value::Object props) {
    auto view = mount<modules::SinglelineTextInputView>(tag, "RCTSinglelineTextInputView", std::move(props));
    return view ? view->backedTextInputView() : nullptr;
  }
  static void setTypes(const appkit::TextFieldRef& f, std::vector<std::string> types) {
    f->send(modules::sel::setReadablePasteBoardTypes, types);
  }
  static velto::Value::Array kinds(std::vector<std::string> list) {
    velto::Value::Array a;
    for (auto& k : list) a.push_back(velto::Value(k));
    return a;
  }
  static void copy(const std::string& text) {
    auto& board = appkit::NSPasteboard::generalPasteboard();
    board.clearContents();
    board.setString(text, appkit::NSPasteboardTypeString);
  }
  static void undo(const TextViewRef& editor) { editor->send(appkit::sel::undo, runtime::Id()); }
};

TEST_F(FieldEditorTest, TheUIsPastedKindsBecomeTheFieldsPasteboardTypes) {
  struct Case {
    std::vector<std::string> kinds;
    std::vector<std::string> types;
  } cases[] = {
      {{"string"}, {appkit::NSPasteboardTypeString}},
      {{"image", "fileUrl"}, {appkit::NSPasteboardTypePNG, appkit::NSPasteboardTypeTIFF, appkit::NSFilenamesPboardType}},
      {{"color", "string", "text"}, {appkit::NSPasteboardTypeString}},
      {{}, {}},
  };
  int64_t tag = 20;
  for (const auto& c : cases) {
    auto f = input(++tag, {{"width", 200}, {"height", 24}, {"pastedTypes", kinds(c.kinds)}});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->readablePasteBoardTypes(), c.types) << tag;
    EXPECT_EQ(f->frame().size.width, 200) << "the field fills its input";
  }
}

TEST_F(FieldEditorTest, OnlyAPlainFieldWithPastedTypesEditsWithThePlainPasteEditor) {
  struct Case {
    const char* name;
    bool secure;
    std::vector<std::string> types;
    bool ownEditor;
  } cases[] = {
      {"plain with types", false, {appkit::NSPasteboardTypeString}, true},
      {"plain without types", false, {}, false},
      {"secure with types", true, {appkit::NSPasteboardTypeString}, false},
  };
  for (const auto& c : cases) {
    auto f = field(c.secure);
    setTypes(f, c.types);
    TextViewRef editor = focus(f);
    ASSERT_TRUE(editor) << c.name;
    EXPECT_EQ(editor->className() == "RCTUIPlainPasteFieldEditor", c.ownEditor) << c.name;
    EXPECT_EQ(editor == window->fieldEditor(false, nullptr), !c.ownEditor) << c.name;
    ASSERT_TRUE(editor->superview()) << c.name;
    EXPECT_EQ(editor->superview()->superview(), f) << c.name << ": the editor lies in the field while it edits";
    window->makeFirstResponder(nullptr);
    f->removeFromSuperview();
  }
}

TEST_F(FieldEditorTest, TheCellKeepsOneEditorAndALaterListReachesIt) {
  auto f = field();
  setTypes(f, {appkit::NSPasteboardTypeString});
  auto first = std::dynamic_pointer_cast<paste::PlainPasteFieldEditor>(focus(f));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->allowsUndo);

  // Changed while editing: the editor in use takes it at once.
  setTypes(f, {appkit::NSFilenamesPboardType});
  EXPECT_EQ(first->pasteTypes(), std::vector<std::string>{appkit::NSFilenamesPboardType});
  copy("only text");
  int beeps = appkit::testing::beeps();
  first->send(paste::sel::paste, runtime::Id());
  EXPECT_EQ(appkit::testing::beeps(), beeps + 1);

  // Emptied: the shared editor again; filled: the cell's own editor comes back.
  window->makeFirstResponder(nullptr);
  setTypes(f, {});
  TextViewRef shared = focus(f);  // the window makes its shared editor on this first need
  EXPECT_EQ(shared, window->fieldEditor(false, nullptr));
  window->makeFirstResponder(nullptr);
  setTypes(f, {appkit::NSPasteboardTypeString});
  EXPECT_EQ(focus(f), first);
  EXPECT_EQ(first->pasteTypes(), std::vector<std::string>{appkit::NSPasteboardTypeString});
}

TEST_F(FieldEditorTest, UndoStepsBackThroughTypingAndPastesOfOneEditingPeriodOnly) {
  auto f = field();
  setTypes(f, {appkit::NSPasteboardTypeString});
  TextViewRef editor = focus(f);
  ASSERT_TRUE(editor);
  appkit::testing::typeText("ab");
  idle();
  copy("  one two\nthree ");
  f->textWasPasted = true;  // as the field's delegate adapter marks a paste it lets through
  editor->send(paste::sel::pasteAsRichText, runtime::Id());
  EXPECT_EQ(editor->string(), "abone two three");
  EXPECT_FALSE(f->textWasPasted) << "the paste reached the field as a change of its text";
  undo(editor);
  EXPECT_EQ(editor->string(), "ab");
  EXPECT_EQ(editor->selectedRange(), (appkit::NSRange{2, 0}));
  undo(editor);
  EXPECT_EQ(editor->string(), "a");
  editor->send(appkit::sel::redo, runtime::Id());
  EXPECT_EQ(editor->string(), "ab");

  // Editing ends: the field keeps the text, the editor leaves it and has no undo manager.
  auto other = field();
  focus(other);
  EXPECT_EQ(f->stringValue(), "ab");
  EXPECT_EQ(editor->superview(), nullptr);
  EXPECT_EQ(editor->send(appkit::sel::undoManager), nullptr);

  // A new period: nothing from before can be undone.
  ASSERT_EQ(focus(f), editor);
  EXPECT_EQ(editor->string(), "ab");
  undo(editor);
  EXPECT_EQ(editor->string(), "ab");
  appkit::testing::typeText("c");
  idle();
  undo(editor);
  EXPECT_EQ(editor->string(), "ab");
  undo(editor);
  EXPECT_EQ(editor->string(), "ab");
}

TEST_F(FieldEditorTest, ARefusedPasteChangesNeitherTextNorHistory) {
  auto f = field();
  setTypes(f, {appkit::NSPasteboardTypeString});
  TextViewRef editor = focus(f);
  ASSERT_TRUE(editor);
  editor->setString("kept");
  editor->isEditable = false;
  copy("new");
  editor->send(paste::sel::paste, runtime::Id());
  EXPECT_EQ(editor->string(), "kept");
  auto history = std::dynamic_pointer_cast<appkit::NSUndoManager>(editor->send(appkit::sel::undoManager));
  ASSERT_TRUE(history);
  EXPECT_FALSE(history->canUndo());
}

}  // namespace
}  // namespace uikit::testing
