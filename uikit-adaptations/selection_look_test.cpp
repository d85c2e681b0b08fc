// The selection and cursor look of the UI's single-line fields: colours reach the editor at once
// while editing, when editing begins, and selected text keeps the field's text colour.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/appkit/color.h"
#include "platform/appkit/text_field.h"
#include "platform/modules/text_input.h"
#include "uikit-adaptations/adaptations_test_support.h"

namespace uikit::testing {
namespace {

using appkit::NSColor;
using modules::UITextField;

// Three distinct colours, so each assertion shows which setter a colour came from.
constexpr NSColor kRed{1, 0, 0, 1};
constexpr NSColor kGreen{0, 1, 0, 1};
constexpr NSColor kBlue{0, 0, 1, 1};

// Every kind of field the UI edits with: the plain one with the window's shared editor or with
// its own paste editor (it declared paste types), and the secure one.
struct FieldKind {
  const char* name;
  bool secure;
  // Set for the field that declares readable paste types; the test expects that field's editor to
  // be of class "RCTUIPlainPasteFieldEditor".
  bool ownEditor;
};
constexpr FieldKind kEveryKindOfField[] = {
    {"plain, shared editor", false, false}, {"plain, paste editor", false, true}, {"secure", true, false}};

class SelectionLookTest : public AdaptationsTest {
 protected:
  // The paste types are set before the field is focused, so the field is already of its kind when
  // editing begins.
  std::shared_ptr<UITextField> fieldOfKind(const FieldKind& kind) {
    auto f = field(kind.secure);
    if (kind.ownEditor) f->send(modules::sel::setReadablePasteBoardTypes, std::vector<std::string>{"public.utf8-plain-text"});
    return f;
  }
};

TEST_F(SelectionLookTest, ColoursGivenWhileEditingReachTheEditorAtOnce) {
  auto f = field();
  auto editor = focus(f);
  ASSERT_TRUE(editor);
  // Before any colour is given, the editor shows the system colours.
  EXPECT_EQ(editor->selectedTextAttributes.background, NSColor::selectedControlColor());
  EXPECT_EQ(editor->selectedTextAttributes.foreground, NSColor::selectedTextColor());

  f->send(modules::sel::setSelectionColor, std::optional<NSColor>(kRed));
  EXPECT_EQ(editor->selectedTextAttributes.background, kRed);
  f->send(modules::sel::setCursorColor, std::optional<NSColor>(kGreen));
  EXPECT_EQ(editor->insertionPointColor, kGreen);
  // A text colour alone moves the selected-text foreground, while the red background stays from
  // before.
  f->send(modules::sel::setDefaultTextAttributes, modules::TextAttributes{kBlue, nullptr});
  EXPECT_EQ(editor->selectedTextAttributes.foreground, kBlue) << "selected text keeps the field's colour";
  EXPECT_EQ(editor->selectedTextAttributes.background, kRed);

  // Taken back: the system's colours again.
  f->send(modules::sel::setSelectionColor, std::optional<NSColor>());
  f->send(modules::sel::setCursorColor, std::optional<NSColor>());
  f->send(modules::sel::setDefaultTextAttributes, modules::TextAttributes{});
  // Each cleared colour is written back as the system fallback rather than skipped, so no trace of
  // red, green or blue remains.
  EXPECT_EQ(editor->selectedTextAttributes.background, NSColor::selectedControlColor());
  EXPECT_EQ(editor->insertionPointColor, NSColor::textColor());
  EXPECT_EQ(editor->selectedTextAttributes.foreground, NSColor::selectedTextColor());
}

TEST_F(SelectionLookTest, ColoursGivenBeforeEditingTakeEffectWhenItBeginsInEveryKindOfField) {
  // The colours are given before focusing, so they can reach the editor only through the cell's
  // set-up when editing begins.
  for (const auto& c : kEveryKindOfField) {
    auto f = fieldOfKind(c);
    f->send(modules::sel::setSelectionColor, std::optional<NSColor>(kRed));
    f->send(modules::sel::setCursorColor, std::optional<NSColor>(kGreen));
    f->send(modules::sel::setDefaultTextAttributes, modules::TextAttributes{kBlue, nullptr});
    auto editor = focus(f);
    ASSERT_TRUE(editor) << c.name;
    // Only the field with paste types gets its own editor; the others use the window's shared one.
    EXPECT_EQ(editor->className() == "RCTUIPlainPasteFieldEditor", c.ownEditor) << c.name;
    EXPECT_EQ(editor->selectedTextAttributes, (appkit::SelectedTextAttributes{kRed, kBlue})) << c.name;
    EXPECT_EQ(editor->insertionPointColor, kGreen) << c.name;
    // Ending editing and removing the field lets the next kind start from a fresh focus, while the
    // shared editor is reused.
    window->makeFirstResponder(nullptr);
    f->removeFromSuperview();
  }
  // The shared editor set up for a coloured field doesn't keep those colours for a plain one.
  auto plain = field();
  // The shared editor last carried red and green; seeing the system colours here shows that the
  // set-up overwrote them for a field with none.
  auto editor = focus(plain);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->selectedTextAttributes.background, NSColor::selectedControlColor());
  EXPECT_EQ(editor->insertionPointColor, NSColor::textColor());
}

TEST_F(SelectionLookTest, TheCellsSpellingAndGrammarSettingsReachTheEditorOfEveryKindOfField) {
  for (const auto& c : kEveryKindOfField) {
    // Neighbouring flags get opposite values, and both values are tried, so a flag copied from the
    // wrong cell setting, or never copied, fails in one of the rounds.
    for (bool on : {true, false}) {
      auto f = fieldOfKind(c);
      auto& cell = *f->cell();
      cell.automaticSpellingCorrectionEnabled = on;
      cell.automaticTextReplacementEnabled = !on;
      cell.continuousSpellCheckingEnabled = on;
      cell.grammarCheckingEnabled = !on;
      auto editor = focus(f);
      ASSERT_TRUE(editor) << c.name;
      EXPECT_EQ(editor->automaticSpellingCorrectionEnabled, on) << c.name;
      EXPECT_EQ(editor->automaticTextReplacementEnabled, !on) << c.name;
      EXPECT_EQ(editor->continuousSpellCheckingEnabled, on) << c.name;
      EXPECT_EQ(editor->grammarCheckingEnabled, !on) << c.name;
      window->makeFirstResponder(nullptr);
      f->removeFromSuperview();
    }
  }
}

TEST_F(SelectionLookTest, TheUIsColourPropsReachTheField) {
  // The colours arrive as props through mounting, not by sending setters, and are expected to land
  // on the editor as the same red, green and blue.
  auto input = mount<modules::SinglelineTextInputView>(
      30, "RCTSinglelineTextInputView",
      {{"width", 200}, {"height", 24}, {"selectionColor", "#ff0000"}, {"cursorColor", "#00ff00"}, {"color", "#0000ff"}});
  ASSERT_TRUE(input);
  auto editor = focus(input->backedTextInputView());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->selectedTextAttributes, (appkit::SelectedTextAttributes{kRed, kBlue}));
  EXPECT_EQ(editor->insertionPointColor, kGreen);
}

}  // namespace
}  // namespace uikit::testing
