// The text view edited in place (no field editor) types the line break and the tab its delegate
// left to it and deletes forward; a field editor leaves those to its field.
#include <gtest/gtest.h>

#include <string>

#include "platform/appkit/text_view.h"

namespace appkit {
namespace {

TEST(TextViewCommands, AViewThatIsNoFieldEditorTypesLineBreaksAndTabsAndDeletesForward) {
  struct Case {
    const char* command;
    bool fieldEditor;
    const char* text;  // "ab|cd" with the caret after "ab"
  } cases[] = {
      {"insertNewline:", false, "ab\ncd"},
      {"insertNewline:", true, "abcd"},
      {"insertNewlineIgnoringFieldEditor:", true, "ab\ncd"},
      {"insertTab:", false, "ab\tcd"},
      {"insertTab:", true, "abcd"},
      {"deleteForward:", false, "abd"},
  };
  for (const auto& c : cases) {
    auto view = NSTextView::make();
    view->isFieldEditor = c.fieldEditor;
    view->setString("abcd");
    view->setSelectedRange({2, 0});
    view->send(sel::doCommandBySelector, std::string(c.command));
    EXPECT_EQ(view->string(), c.text) << c.command << (c.fieldEditor ? " in a field editor" : "");
    EXPECT_EQ(view->textStorage()->string(), c.text) << c.command << ": the storage holds what the view shows";
  }
  // Forward delete takes a whole character, or the selection.
  auto view = NSTextView::make();
  view->setString("aéb");
  view->setSelectedRange({1, 0});
  view->send(sel::doCommandBySelector, std::string("deleteForward:"));
  EXPECT_EQ(view->string(), "ab");
  view->insertText("c");
  EXPECT_EQ(view->string(), "acb") << "what was deleted forward stays deleted when typing goes on";
  view->setSelectedRange({1, 1});
  view->send(sel::doCommandBySelector, std::string("deleteForward:"));
  EXPECT_EQ(view->string(), "ab");
  view->setSelectedRange({0, 2});
  view->send(sel::doCommandBySelector, std::string("deleteForward:"));
  EXPECT_EQ(view->string(), "");
}

}  // namespace
}  // namespace appkit
