/*
 * Gives multi-line text views a selection look that keeps the text colour of selected text. The
 * colour given to setSelectionColor is stored as an associated value on the view and is not passed
 * on to the framework's setter; veltoSelectionColor reads it back. That setter and the wrapped
 * default-text-attributes setter both end by sending refreshSelectionLook. The refresh rebuilds
 * the selected-text attributes through selectedLook from the stored colour and the text colour.
 * installMultiline does its set-up once per process.
 */
#include "uikit-adaptations/selection_look_multiline.h"

#include "platform/modules/multiline_text_input.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/selection_look.h"

namespace uikit::selection_look {
namespace {

using appkit::NSColor;
using modules::UITextView;
using OptionalColor = std::optional<NSColor>;

// Where the view keeps the colour it was given (none by default).
const char kSelectionColorKey = 0;

// A view that was never given a colour yields nullopt, which selectedLook turns into the system
// selection colour.
OptionalColor selectionColorOf(const runtime::Object& view) {
  return view.associatedOr<OptionalColor>(&kSelectionColorKey, std::nullopt);
}

}  // namespace

void installMultiline() {
  static bool installed = [] {
    runtime::Class& textView = UITextView::runtimeClass();
    textView.method(sel::veltoSelectionColor, [](runtime::Object& o) { return selectionColorOf(o); });
    textView.method(sel::refreshSelectionLook, [](runtime::Object& o) {
      auto& view = static_cast<UITextView&>(o);
      // E.g. stored red with blue text gives {red, blue}; with both cleared it gives the system's
      // selected-control and selected-text colours.
      view.selectedTextAttributes = selectedLook(view.selectedTextAttributes, selectionColorOf(view),
                                                 view.defaultTextAttributes().foregroundColor);
    });
    // The framework's own setter put the colour in as the only selected-text attribute, which
    // lost the text colour of selected text.
    velto_runtime::ReplaceMethod(&textView, modules::sel::setSelectionColor, [](auto) {
      // The previous implementation is dropped and never called, so only the refresh writes
      // selected-text attributes; an empty optional clears the stored colour.
      return runtime::Implementation<void(const OptionalColor&)>([](runtime::Object& o, const OptionalColor& color) {
        o.setAssociated(&kSelectionColorKey, color);
        o.send(sel::refreshSelectionLook);
      });
    });
    velto_runtime::ReplaceMethod(&textView, modules::sel::setDefaultTextAttributes, [](auto previous) {
      return runtime::Implementation<void(const modules::TextAttributes&)>(
          [previous](runtime::Object& o, const modules::TextAttributes& attributes) {
            auto& view = static_cast<UITextView&>(o);
            // Unchanged attributes skip the placeholder update, the typing attributes and the
            // refresh.
            if (view.defaultTextAttributes() == attributes) return;
            // Stores them and updates the placeholder.
            if (previous) previous(o, attributes);
            // A fresh attributes object holds only the foreground, so typed text gets the text
            // colour and an unset colour leaves the typing attributes with no foreground.
            appkit::NSTextAttributes typing;
            typing.foregroundColor = attributes.foregroundColor;
            view.typingAttributes = typing;
            o.send(sel::refreshSelectionLook);
          });
    });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::selection_look
