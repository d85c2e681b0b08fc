// A single-line text field: it keeps its string value and, while it is being edited, lends a
// field editor (a text view whose delegate is the field, placed inside it): the one its cell
// gives, else the window's shared one. The editor becomes the window's first responder on the
// main queue's next turn after the field does; when it gives that up, editing ends, the field
// keeps the text and the editor leaves it. Nothing is drawn.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/text_field_cell.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view.h"

namespace appkit {

namespace sel {
inline constexpr runtime::Selector<runtime::Id()> currentEditor{"currentEditor"};
inline constexpr runtime::Selector<void(const runtime::Id&)> selectText{"selectText:"};
}  // namespace sel

class NSTextField : public NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSTextField> make(NSRect frame = {});
  explicit NSTextField(runtime::Class& cls = runtimeClass());

  // The editor's text while the field is being edited, else the kept value.
  std::string stringValue() const;
  void setStringValue(std::string value);
  bool isEditable = true;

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
  std::string value_;
  TextFieldCellRef cell_;
  // The editor lent to this field when editing last began.
  std::weak_ptr<NSTextView> editor_;
};
using TextFieldRef = std::shared_ptr<NSTextField>;

}  // namespace appkit
