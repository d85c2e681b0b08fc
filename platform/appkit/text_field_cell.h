// The cell of a text field: asked for the field editor when editing begins (none: the window's
// shared one) and given that editor to set up before it edits; it keeps the field's font and its
// spelling and grammar settings, answers where its line of text lies in the field's bounds and
// draws the field's focus ring mask. Subclasses change these.
#pragma once

#include <memory>
#include <optional>

#include "platform/appkit/font.h"
#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace appkit {

namespace sel {
// The editor for editing the view, or null for the window's shared field editor.
inline constexpr runtime::Selector<runtime::Id(const runtime::Id&)> fieldEditorForView{"fieldEditorForView:"};
// Prepares the editor for this cell's field and answers the editor to use.
inline constexpr runtime::Selector<runtime::Id(const runtime::Id&)> setUpFieldEditorAttributes{
    "setUpFieldEditorAttributes:"};
// Where the cell's one line of text lies in the given bounds of its field: at the top of them (in
// the field's flipping), their width, the font's line height (ascender to descender); the whole
// bounds without a font or when they are lower than that.
inline constexpr runtime::Selector<NSRect(NSRect)> titleRectForBounds{"titleRectForBounds:"};
// Draws the focus ring's shape for the frame of the field (a view); nothing is drawn here, the
// frame is only kept.
inline constexpr runtime::Selector<void(NSRect, const runtime::Id&)> drawFocusRingMaskWithFrame{
    "drawFocusRingMaskWithFrame:inView:"};
}  // namespace sel

class NSTextFieldCell : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  explicit NSTextFieldCell(runtime::Class& cls = runtimeClass());

  // The field this cell belongs to.
  runtime::Id controlView() const { return controlView_.lock(); }
  void setControlView(const runtime::Id& view) { controlView_ = view; }

  NSRect titleRectForBounds(NSRect bounds) { return send(sel::titleRectForBounds, bounds); }

  FontRef font;
  // Given to the field editor by subclasses that set it up with them.
  bool automaticSpellingCorrectionEnabled = false;
  bool automaticTextReplacementEnabled = false;
  bool continuousSpellCheckingEnabled = false;
  bool grammarCheckingEnabled = false;
  // The frame the focus ring mask was last drawn for.
  std::optional<NSRect> focusRingMaskFrame;

 private:
  runtime::WeakId controlView_;
};
using TextFieldCellRef = std::shared_ptr<NSTextFieldCell>;

}  // namespace appkit
