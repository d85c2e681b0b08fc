// The selection look of the UI's multi-line inputs: a new selection or text colour recolours the
// selection at once, selected text keeping the input's text colour; typed text gets the text
// colour; the placeholder takes the text attributes in its own colour.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/appkit/color.h"
#include "platform/modules/multiline_text_input.h"
#include "uikit-adaptations/adaptations_test_support.h"
#include "uikit-adaptations/selection_look_multiline.h"

namespace uikit::testing {
namespace {

using appkit::NSColor;
using appkit::SelectedTextAttributes;
using modules::UITextView;

constexpr NSColor kRed{1, 0, 0, 1};
constexpr NSColor kGreen{0, 1, 0, 1};
constexpr NSColor kBlue{0, 0, 1, 1};

class MultilineSelectionLookTest : public AdaptationsTest {
 protected:
  // The UI's multi-line input with these props, focused with its text selected.
  std::shared_ptr<UITextView> focused(velto::Value::Object props) {
    props["width"] = 200;
    props["height"] = 80;
    props["text"] = "two\nlines";
    auto input = mount<modules::MultilineTextInputView>(60, "RCTMultilineTextInputView", std::move(props));
    if (!input) return nullptr;
    auto view = input->backedTextInputView();
    if (!window->makeFirstResponder(view)) return nullptr;
    view->setSelectedRange({0, view->string().size()});
    idle();
    return view;
  }
};

TEST_F(MultilineSelectionLookTest, ColoursGivenWhileASelectionShowsRecolourItAtOnce) {
  auto view = focused({});
  ASSERT_TRUE(view);
  view->send(modules::sel::setSelectionColor, std::optional<NSColor>(kRed));
  EXPECT_EQ(view->selectedTextAttributes, (SelectedTextAttributes{kRed, NSColor::selectedTextColor()}))
      << "without a text colour, selected text is in the system's selected-text colour";
  EXPECT_EQ(view->send(selection_look::sel::veltoSelectionColor), std::optional<NSColor>(kRed));

  view->send(modules::sel::setDefaultTextAttributes, modules::TextAttributes{kBlue, nullptr});
  EXPECT_EQ(view->selectedTextAttributes, (SelectedTextAttributes{kRed, kBlue}));
  // A new selection colour keeps the text colour of selected text.
  view->send(modules::sel::setSelectionColor, std::optional<NSColor>(kGreen));
  EXPECT_EQ(view->selectedTextAttributes, (SelectedTextAttributes{kGreen, kBlue}));
  EXPECT_EQ(view->typingAttributes.foregroundColor, kBlue) << "typed text gets the text colour";

  // Taken back: the system's colours again.
  view->send(modules::sel::setSelectionColor, std::optional<NSColor>());
  view->send(modules::sel::setDefaultTextAttributes, modules::TextAttributes{});
  EXPECT_EQ(view->selectedTextAttributes,
            (SelectedTextAttributes{NSColor::selectedControlColor(), NSColor::selectedTextColor()}));
  EXPECT_EQ(view->typingAttributes.foregroundColor, std::nullopt);
  EXPECT_EQ(view->string(), "two\nlines");
  EXPECT_EQ(view->selectedRange(), (appkit::NSRange{0, 9})) << "the selection stays as it was";
}

TEST_F(MultilineSelectionLookTest, TheUIsPropsGiveTheLookAndThePlaceholderItsColour) {
  auto view = focused({{"selectionColor", "#ff0000"}, {"cursorColor", "#00ff00"}, {"color", "#0000ff"},
                       {"placeholder", "Notes"}});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->selectedTextAttributes, (SelectedTextAttributes{kRed, kBlue}));
  EXPECT_EQ(view->insertionPointColor, kGreen);
  EXPECT_EQ(view->placeholder(), "Notes");
  EXPECT_EQ(view->placeholderAttributes().foregroundColor, NSColor::placeholderTextColor());
  ui().updateView(60, {{"placeholderTextColor", "#00ff00"}});
  ui().performMounting();
  idle();
  EXPECT_EQ(view->placeholderAttributes().foregroundColor, kGreen);
  EXPECT_EQ(view->selectedTextAttributes, (SelectedTextAttributes{kRed, kBlue}));
}

}  // namespace
}  // namespace uikit::testing
