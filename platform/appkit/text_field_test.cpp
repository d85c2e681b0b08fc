// A text field and its field editor: the editor's text lives in its text storage (attributes
// change no character, characters changed there reach the string), it edits inside a clip view
// at the cell's line of text, and a value set while editing replaces the editor's text and what
// it could undo.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/window.h"

namespace appkit {
namespace {

class TextFieldTest : public AppKitFixture {
 protected:
  void SetUp() override {
    AppKitFixture::SetUp();
    window = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::titled);
    window->makeKeyAndOrderFront(nullptr);
    field = NSTextField::make(NSRect::make(10, 10, 200, 30));
    window->contentView()->addSubview(field);
  }
  void TearDown() override {
    window->close();
    AppKitFixture::TearDown();
  }
  TextViewRef edit() {
    field->selectText(nullptr);
    return field->currentEditor();
  }
  WindowRef window;
  TextFieldRef field;
};

TEST_F(TextFieldTest, TheEditorsStringFollowsItsTextStorage) {
  auto editor = edit();
  ASSERT_TRUE(editor);
  editor->insertText("héllo");
  EXPECT_EQ(editor->textStorage()->utf16(), u"héllo");
  auto font = NSFont::withMetrics("Test", 13, {12, -3, 9, 5});
  editor->setSelectedRange({1, 2});
  editor->textStorage()->setAttributes({font, NSColor{1, 0, 0, 1}, {}, {}}, {0, 5});
  EXPECT_EQ(editor->string(), "héllo");
  EXPECT_EQ(editor->selectedRange(), (NSRange{1, 2})) << "attributes move nothing";
  // Typed characters take the attributes before them.
  editor->setSelectedRange({7, 0});
  editor->insertText("!");
  EXPECT_TRUE(sameFont(editor->textStorage()->attributesAt(5).font, font));
  // Characters replaced in the storage reach the string and the selection stays inside it.
  editor->textStorage()->replaceCharacters({0, 6}, NSAttributedString(u"ok"));
  EXPECT_EQ(editor->string(), "ok");
  EXPECT_LE(editor->selectedRange().end(), 2u);
}

TEST_F(TextFieldTest, TheEditorEditsInAClipViewAtTheCellsLineOfText) {
  field->setFont(NSFont::withMetrics("Test", 13, {12, -3, 9, 5}));
  auto editor = edit();
  ASSERT_TRUE(editor);
  auto clip = std::dynamic_pointer_cast<NSClipView>(editor->superview());
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->superview(), field);
  EXPECT_EQ(clip->frame(), NSRect::make(0, 15, 200, 15)) << "the top line of the unflipped field";
  EXPECT_EQ(editor->frame(), NSRect::make(0, 0, 200, 15));
  window->makeFirstResponder(nullptr);
  EXPECT_EQ(clip->superview(), nullptr);
  EXPECT_EQ(editor->superview(), nullptr);
}

TEST_F(TextFieldTest, AValueSetWhileEditingReplacesTheEditorsTextAndItsHistory) {
  auto editor = edit();
  ASSERT_TRUE(editor);
  editor->insertText("a");
  auto history = std::dynamic_pointer_cast<NSUndoManager>(editor->send(sel::undoManager));
  ASSERT_TRUE(history && history->canUndo());
  auto font = NSFont::withMetrics("Other", 20, {16, -4, 12, 7});
  field->setAttributedStringValue(NSAttributedString(u"b", {font, {}, {}, {}}));
  EXPECT_EQ(editor->string(), "b");
  EXPECT_FALSE(history->canUndo());
  EXPECT_TRUE(sameFont(field->font(), font)) << "the cell takes the value's font";
  EXPECT_EQ(field->attributedStringValue(), NSAttributedString(u"b", {font, {}, {}, {}}));
  window->makeFirstResponder(nullptr);
  EXPECT_EQ(field->stringValue(), "b");
}

}  // namespace
}  // namespace appkit
