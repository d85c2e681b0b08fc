// A single-line text field: it keeps its string value and, while it is being edited, lends the
// window's field editor (a text view whose delegate is the field, placed inside it), which becomes the window's
// first responder on the main queue's next turn after the field does. Nothing is drawn.
#pragma once

#include <memory>
#include <string>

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
  std::string value_;
};
using TextFieldRef = std::shared_ptr<NSTextField>;

}  // namespace appkit
