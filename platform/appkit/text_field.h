// A single-line text field: it keeps its (attributed) string value, its font in its cell, a
// placeholder and a focus ring type, and while it is being edited lends a field editor (a text
// view whose delegate is the field, inside a clip view the field holds at its cell's title rect):
// the one its cell gives, else the window's shared one. The editor becomes the window's first
// responder on the main queue's next turn after the field does; when it gives that up, editing
// ends, the field keeps the text and the editor leaves it. A value set while the field is being
// edited replaces the editor's text, and with it what the editor could undo. Nothing is drawn.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_field_cell.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view.h"

namespace appkit {

namespace sel {
inline constexpr runtime::Selector<runtime::Id()> currentEditor{"currentEditor"};
inline constexpr runtime::Selector<void(const runtime::Id&)> selectText{"selectText:"};
// Gives the font to the cell.
inline constexpr runtime::Selector<void(const FontRef&)> setFont{"setFont:"};
// The rectangle the focus ring is drawn around (the bounds), and its shape drawn by the cell.
inline constexpr runtime::Selector<NSRect()> focusRingMaskBounds{"focusRingMaskBounds"};
inline constexpr runtime::Selector<void()> drawFocusRingMask{"drawFocusRingMask"};
}  // namespace sel

enum class NSFocusRingType : long { defaultType = 0, none = 1, exterior = 2 };

class NSTextField : public NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSTextField> make(NSRect frame = {});
  explicit NSTextField(runtime::Class& cls = runtimeClass());

  // The editor's text while the field is being edited, else the kept value.
  std::string stringValue() const;
  // Set in the cell's font.
  void setStringValue(std::string value);
  // The editor's text storage while the field is being edited, else the kept value.
  NSAttributedString attributedStringValue() const;
  // The cell takes the font of the value's first character, when it has one.
  void setAttributedStringValue(const NSAttributedString& value);
  bool isEditable = true;

  FontRef font() const { return cell_ ? cell_->font : nullptr; }
  void setFont(const FontRef& font) { send(sel::setFont, font); }

  // Shown while the field is empty; the attributed one wins. A change while the field is being
  // edited sets the editor up again through the cell.
  const std::string& placeholderString() const { return placeholder_; }
  void setPlaceholderString(std::string placeholder);
  const std::optional<NSAttributedString>& placeholderAttributedString() const { return attributedPlaceholder_; }
  void setPlaceholderAttributedString(std::optional<NSAttributedString> placeholder);

  NSFocusRingType focusRingType = NSFocusRingType::defaultType;
  NSRect focusRingMaskBounds() { return send(sel::focusRingMaskBounds); }
  void drawFocusRingMask() { send(sel::drawFocusRingMask); }

  // The cell that picks and sets up the field editor (an NSTextFieldCell unless replaced).
  const TextFieldCellRef& cell() const { return cell_; }
  void setCell(TextFieldCellRef cell);

  // The field editor while this field is being edited (the window's, delegate this field), else
  // null. Through the runtime, so a subclass with an editor of its own answers with it.
  TextViewRef currentEditor() const {
    return std::dynamic_pointer_cast<NSTextView>(const_cast<NSTextField*>(this)->send(sel::currentEditor));
  }
  // Starts editing with all the text selected: the field editor becomes first responder at once.
  void selectText(const runtime::Id& sender) { send(sel::selectText, sender); }

 private:
  static void defineMethods(runtime::Class& cls);
  TextViewRef beginEditing();
  TextViewRef windowEditor() const;
  TextViewRef lentEditor() const;
  void endEditing(const TextViewRef& editor);
  void editorSetUpAgain();
  NSAttributedString value_;
  TextFieldCellRef cell_;
  std::string placeholder_;
  std::optional<NSAttributedString> attributedPlaceholder_;
  // Holds the editor while the field edits.
  std::shared_ptr<NSClipView> editorClip_;
  // The editor lent to this field when editing last began.
  std::weak_ptr<NSTextView> editor_;
};
using TextFieldRef = std::shared_ptr<NSTextField>;

}  // namespace appkit
