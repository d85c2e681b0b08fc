#include "shell/focus/inline_completion.h"

#include <gmock/gmock.h>

#include "platform/appkit/text_view.h"
#include "platform/runtime/class.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kTag = 42;

// An editor of the UI framework's field editor class, with "wea" typed and the caret at its end.
class InlineCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InlineKeep::resetForTesting();
    runtime::Class& cls = runtime::Class::named(InlineKeep::kEditorClass, &appkit::NSTextView::runtimeClass());
    editor_ = std::make_shared<appkit::NSTextView>(cls);
    editor_->isFieldEditor = true;
    editor_->insertText("wea");
  }
  void TearDown() override {
    InlineKeep::resetForTesting();
    FieldCopy::setTarget(std::nullopt, std::nullopt);
  }
  appkit::NSRange selection() const { return editor_->selectedRange(); }
  void keepAndComplete() {
    InlineKeep::keepWhileTyping(kTag, true);
    ASSERT_EQ(InlineKeep::complete(editor_, kTag, "wea", "ther"), 2);
  }
  appkit::TextViewRef editor_;
};

TEST_F(InlineCompletionTest, ACompletionIsWrittenSelectedAndAnsweredOnceAsAlreadyShown) {
  EXPECT_EQ(InlineKeep::complete(editor_, kTag, "wea", "ther"), 2);
  EXPECT_EQ(editor_->string(), "weather");
  EXPECT_EQ(selection(), (appkit::NSRange{3, 4}));
  EXPECT_EQ(InlineKeep::complete(editor_, kTag, "wea", "ther"), 1);
  EXPECT_EQ(editor_->string(), "weather");
}

TEST_F(InlineCompletionTest, TypingThatAgreesWithTheSuggestionKeepsItAndTheUITakesEachKeystroke) {
  keepAndComplete();
  editor_->insertText("t");
  EXPECT_EQ(selection(), (appkit::NSRange{4, 3}));
  editor_->insertText("h");
  EXPECT_EQ(editor_->string(), "weather") << "the text doesn't change, only the selection shrinks";
  EXPECT_EQ(selection(), (appkit::NSRange{5, 2}));
  EXPECT_THAT(InlineKeep::take(kTag, 5, 7), ElementsAre("weath", "er"));
  EXPECT_THAT(InlineKeep::take(kTag, 4, 7), IsEmpty()) << "the earlier record went with it";
  EXPECT_THAT(InlineKeep::take(kTag, 5, 7), IsEmpty());
}

TEST_F(InlineCompletionTest, AnythingElseTurnsTheKeptTypingIntoRealTyping) {
  struct Case {
    const char* name;
    std::function<void(appkit::NSTextView&)> then;
    const char* text;
    appkit::NSRange selection;
  };
  const Case cases[] = {
      // The typed text must be shorter than the selection: the last character settles.
      {"the suggestion's last character", [](appkit::NSTextView& e) { e.insertText("e"); e.insertText("r"); },
       "weather", {7, 0}},
      {"a different character", [](appkit::NSTextView& e) { e.insertText("x"); }, "weathx", {6, 0}},
      {"a blank", [](appkit::NSTextView& e) { e.insertText(" "); }, "weath ", {6, 0}},
      {"backspace removes only the suggestion",
       [](appkit::NSTextView& e) { e.send(appkit::sel::doCommandBySelector, std::string("deleteBackward:")); },
       "weath", {5, 0}},
      {"a moved caret delivers the whole rest and stays put",
       [](appkit::NSTextView& e) {
         e.setSelectedRange({1, 0});
         e.insertText("Z");
       },
       "wZeather", {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    keepAndComplete();
    editor_->insertText("t");
    editor_->insertText("h");
    c.then(*editor_);
    EXPECT_EQ(editor_->string(), c.text);
    EXPECT_EQ(selection(), c.selection);
  }
}

TEST_F(InlineCompletionTest, CompleteRefusesAnEditorThatDoesntEndWithTheTypedText) {
  struct Case {
    const char* name;
    std::function<void(appkit::NSTextView&)> arrange;
  };
  const Case cases[] = {
      {"an input method is composing", [](appkit::NSTextView& e) { e.setMarkedText("k", {1, 0}); }},
      {"the caret inside the typed text", [](appkit::NSTextView& e) { e.setSelectedRange({1, 0}); }},
      {"the field no longer begins with it", [](appkit::NSTextView& e) { e.setString("xyz"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*editor_);
    std::string before = editor_->string();
    EXPECT_EQ(InlineKeep::complete(editor_, kTag, "wea", "ther"), 0);
    EXPECT_EQ(editor_->string(), before);
  }
}

TEST_F(InlineCompletionTest, CopyTakesThePagesURLOnlyWhileTheWholeShownTextIsSelected) {
  editor_->setString("example.com");
  FieldCopy::setTarget("example.com", "https://example.com/a?b");
  editor_->setSelectedRange({0, 11});
  EXPECT_EQ(FieldCopy::url(editor_), "https://example.com/a?b");
  editor_->setSelectedRange({0, 4});
  EXPECT_EQ(FieldCopy::url(editor_), std::nullopt);
  editor_->setString("example.co");
  editor_->setSelectedRange({0, 10});
  EXPECT_EQ(FieldCopy::url(editor_), std::nullopt);
  FieldCopy::setTarget("example.co", std::nullopt);
  EXPECT_EQ(FieldCopy::url(editor_), std::nullopt);
}

}  // namespace
